// The roads' real update service: the client over curl, built from the
// configured settings with a road's request limit and endpoint override.
#include "updates/roads.h"

#include "framework/env.h"
#include "framework/url.h"
#include "updates/services.h"

namespace updates {

namespace {

class ClientService final : public UpdateService {
 public:
  explicit ClientService(Client client) : client_(std::move(client)) {}
  // Uses the full version, suffix included: compared by kRunningVersion, a 0.1.89-11 build would
  // not be offered the final 0.1.89.
  fw::Result<std::optional<Release>> check() override { return client_.check(kComparedVersion); }
  fw::Result<std::string> download(const Release& release, const OnPiece& on_piece) override {
    return client_.download(release, on_piece, {});
  }
  fw::Status install(const Release& release, const std::string& archive) override {
    return client_.install(release, archive);
  }

 private:
  Client client_;
};

// Starts from the configured settings and lets the road's timeout and endpoint replace theirs
// before the client is built. Each step that can fail returns its own Step, so a caller can tell a
// malformed address from a refused one or a failed build.
MadeService make_client_service(std::chrono::seconds timeout,
                                const std::optional<std::string>& endpoint) {
  ClientSettings settings = configured_settings();
  settings.timeout = timeout;
  if (endpoint) {
    if (!fw::parse_absolute_url(*endpoint))
      return ServiceSetupError{ServiceSetupError::Step::Unparseable,
                               "not an absolute address: " + *endpoint};
    // An address that parses can still be turned down here, and the reason is passed on.
    if (auto set = set_endpoint(settings, *endpoint); !set)
      return ServiceSetupError{ServiceSetupError::Step::Refused, set.error()};
  }
  auto client = Client::build(settings);
  if (!client) return ServiceSetupError{ServiceSetupError::Step::Build, client.error()};
  // Shared ownership lets a pending update keep its service until quiet_install calls install on
  // it.
  return std::make_shared<ClientService>(std::move(*client));
}

}  // namespace

std::optional<std::string> endpoint_override() { return fw::env_get("ZAV_UPDATE_ENDPOINT"); }

// The clock and the place limit keep their defaults from RoadDeps: the real clock and 3,000 ms.
RoadDeps real_road_deps() {
  RoadDeps d;
  d.make_service = make_client_service;
  d.relaunch = [] { return relaunch_and_exit(); };
  return d;
}

}  // namespace updates

// The fill-engine fetch: the cache, the direct road and the fallback to the
// cockpit bridge, and the command that answers the portal pages' loaders.
#include "cockpit_link/engine.h"

#include "base/evlog.h"
#include "cockpit_link/services.h"
#include "framework/env.h"

#include <array>

namespace cockpit_link {

EngineCache ENGINE_CACHE;

namespace {

// The order here is the order of the JSON list, which drops "notready":
// ["unreachable","auth","service"].
constexpr std::array<std::string_view, 4> kCauses = {"unreachable", "auth", "service", "notready"};

EngineFailure failure(std::string cause, std::uint16_t code) {
  return EngineFailure{std::move(cause), code};
}

bool is_files(const RoadResult& r) { return std::holds_alternative<fw::Json>(r); }

}  // namespace

bool engine_cause_proves_our_server_failed(std::string_view cause) {
  return cause == "auth" || cause == "service" || cause == "unreachable";
}

std::string engine_proven_causes_json() {
  fw::Json list = fw::Json::array();
  for (auto c : kCauses)
    if (engine_cause_proves_our_server_failed(c)) list.push_back(std::string(c));
  return fw::dump_json(list);
}

RoadResult engine_files_from_body(std::string_view body, std::uint16_t status) {
  auto parsed = fw::parse_json(body);
  // A 2xx body that does not parse, such as an HTML page, counts as "notready" and not as proof of
  // a server failure; the status is kept.
  if (!parsed) return failure("notready", status);
  const fw::Json* candidate = nullptr;
  if (parsed->is_object()) {
    // A top-level `files` wins even when it is no object: {"files":[],"data":{"files":{}}} gives
    // "service" because `data` is not tried.
    if (auto it = parsed->find("files"); it != parsed->end()) {
      candidate = &*it;
    } else if (auto data = parsed->find("data"); data != parsed->end() && data->is_object()) {
      if (auto inner = data->find("files"); inner != data->end()) candidate = &*inner;
    }
  }
  if (candidate && candidate->is_object()) return *candidate;
  return failure("service", status);
}

RoadResult engine_direct_fetch(fw::App& app) {
  Headers headers;
  if (auto key = access_key()) headers.emplace_back("x-zav-access", *key);
  auto answer = http_call(app, "GET", "/api/fill/engine", std::nullopt, headers, 15);
  if (!answer) {
    base::evlog(
        "engine-fetch",
        fw::Json{{"road", "direct-curl"}, {"cause", "unreachable"}, {"why", answer.error()}});
    return failure("unreachable", 0);
  }
  const std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) return engine_files_from_body(answer->body, status);
  if (status == 401 || status == 403) return failure("auth", status);
  return failure("service", status);
}

std::optional<fw::Json> EngineCache::fresh(std::int64_t now_ms) const {
  std::lock_guard lock(mu_);
  // Files stored at 1000 are served up to 60999 and refetched from 61000 on.
  if (!slot_ || now_ms - slot_->second >= kEngineFreshMs) return std::nullopt;
  return slot_->first;
}

void EngineCache::store(fw::Json files, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  slot_ = std::pair{std::move(files), now_ms};
}

fw::Json fetch_engine_answer(EngineCache& cache, const EngineRoads& roads) {
  const fw::Clock& clock = roads.clock ? *roads.clock : fw::real_clock();
  // A hit returns before the bridge switch is read, so a forced bridge also waits for the cache to
  // expire. No lock spans this look and the later store: two callers that both miss both fetch.
  if (auto hit = cache.fresh(clock.steady_ms()))
    return fw::Json{{"ok", true}, {"files", std::move(*hit)}};

  RoadResult result = failure("notready", 0);
  if (fw::env_is("ZAV_FORCE_ENGINE_BRIDGE", "1")) {
    result = roads.bridge();
  } else if (auto direct = roads.direct(); !direct) {
    // An error here is a failed worker, not an answer about the server, so the bridge is not
    // tried.
    result = failure("notready", 0);
  } else if (is_files(*direct)) {
    result = std::move(*direct);
  } else {
    const EngineFailure first = std::get<EngineFailure>(*direct);
    // The page's own session may pass where the shell's request was refused or did not get
    // through; other causes are returned as they are. The bridge's result replaces the first
    // failure even when it fails too: "auth" 401 followed by "notready" answers "notready" with
    // code 0.
    if (first.cause == "auth" || first.cause == "unreachable") {
      result = roads.bridge();
      if (!is_files(result))
        base::evlog("engine-fetch", fw::Json{{"road", "cockpit-bridge"},
                                             {"after", first.cause},
                                             {"cause", std::get<EngineFailure>(result).cause}});
    } else {
      result = first;
    }
  }

  if (auto* files = std::get_if<fw::Json>(&result)) {
    // The clock is read again because the roads can take many seconds; the 60 s count from the
    // arrival. The cache takes a copy before the answer moves the files out.
    cache.store(*files, clock.steady_ms());
    return fw::Json{{"ok", true}, {"files", std::move(*files)}};
  }
  const auto& f = std::get<EngineFailure>(result);
  return fw::Json{{"ok", false}, {"cause", f.cause}, {"code", f.code}};
}

namespace command {

fw::Result<fw::Json> fetch_engine(fw::App& app) {
  EngineRoads roads;
  roads.direct = [&app]() -> fw::Result<RoadResult> {
    auto r = app.runtime().block_on([&app] { return engine_direct_fetch(app); });
    // A failed worker becomes an outer error; a road's own failure travels inside the successful
    // result.
    if (!r) return fw::err(r.error());
    return std::move(*r);
  };
  roads.bridge = [&app] { return fetch_engine_via_cockpit(app); };
  return fetch_engine_answer(ENGINE_CACHE, roads);
}

}  // namespace command

}  // namespace cockpit_link

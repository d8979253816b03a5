/*
 * Fetches the webview's cookies from a worker thread, picks the session cookie for one host and
 * copies changes into SESSION_COOKIE. The store answers on the main thread, so the reader posts a
 * step there and waits on a future up to the timeout. A read without an answer stays distinct from
 * one that found no cookie: the mirror keeps its last value after the first and clears it after
 * the second.
 */
#include "cockpit/cookie_store.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "cockpit/services.h"

#include <future>
#include <memory>

namespace cockpit {

StoreRead read_cookie_store(fw::App& app, std::chrono::milliseconds timeout) {
  // Waiting here would block the very thread that has to run the posted step, so no answer could
  // arrive.
  if (app.on_main_thread()) return {std::nullopt, "asked_on_main_thread"};
  // The store answers once, on the main thread, maybe after we gave up: the
  // promise is shared and a late answer finds nobody waiting.
  struct Slot {
    std::promise<std::optional<std::vector<fw::Cookie>>> promise;
    std::atomic<bool> sent{false};
    void send(std::optional<std::vector<fw::Cookie>> v) {
      // A second set_value would throw std::future_error; the exchange lets only the first answer
      // through.
      if (!sent.exchange(true)) promise.set_value(std::move(v));
    }
  };
  auto slot = std::make_shared<Slot>();
  auto answer = slot->promise.get_future();
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  bool posted = app.post_to_main([slot, weak] {
    auto self = weak.lock();
    if (!self) return slot->send(std::nullopt);
    self->all_cookies([slot](fw::Result<std::vector<fw::Cookie>> got) {
      slot->send(got ? std::optional(std::move(*got)) : std::nullopt);
    });
  });
  if (!posted) return {std::nullopt, "not_dispatched"};
  if (answer.wait_for(timeout) != std::future_status::ready) return {std::nullopt, "timeout"};
  auto got = answer.get();
  if (!got) return {std::nullopt, "timeout"};
  return {std::move(got), ""};
}

bool cookie_domain_matches(std::string_view domain, std::string_view host) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  // A domain made only of dots is empty by now and matches nothing.
  if (domain.empty() || host.empty()) return false;
  return base::host_within(base::ascii_lower(host), base::ascii_lower(domain));
}

// The first match in the store's order wins.
std::optional<std::string> pick_session_cookie(const std::vector<fw::Cookie>& cookies, std::string_view host) {
  for (const auto& c : cookies)
    if (c.name == kSessionCookieName && cookie_domain_matches(c.domain, host)) return c.value;
  return std::nullopt;
}

CookieRead read_session_cookie_for_host(fw::App& app, const std::string& host, std::chrono::milliseconds timeout) {
  if (host.empty()) return {};
  auto read = read_cookie_store(app, timeout);
  if (!read.cookies) return {};
  return {true, pick_session_cookie(*read.cookies, host)};
}

void mirror_session_cookie_once(fw::App& app, const std::string& host, std::string& last,
                                std::chrono::milliseconds timeout) {
  auto read = read_session_cookie_for_host(app, host, timeout);
  if (!read.answered) return;
  // An absent cookie becomes "", so a sign-out differs from a non-empty `last` and clears the
  // shared copy.
  std::string current = read.value.value_or("");
  if (current == last) return;
  base::evlog("host-session-cookie", fw::Json{{"host", host},
                                              {"len", current.size()},
                                              {"present", !current.empty()},
                                              {"was_present", !last.empty()}});
  *SESSION_COOKIE.lock() = current;
  last = std::move(current);
}

}  // namespace cockpit

/*
 * Fetches cookies from the main thread for a caller on another thread and keeps SESSION_COOKIE in
 * step with what it finds. A pass goes from the mirror through the per-host read to the
 * whole-store read, which gives either cookies or a short reason. The reason is dropped on the way
 * up; what survives is the difference between "no answer" and "no such cookie", and the mirror
 * ignores the first.
 */
#include "cockpit_link/cookie_store.h"

#include "base/address.h"
#include "base/evlog.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "framework/main_wait.h"

#include <memory>

namespace cockpit_link {

StoreRead read_cookie_store(fw::App& app, std::chrono::milliseconds timeout) {
  // The answer arrives on the main thread, so waiting there would block the thread being waited
  // for.
  if (app.on_main_thread()) return {std::nullopt, "asked_on_main_thread"};
  using Cookies = std::optional<std::vector<fw::Cookie>>;
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  // The store answers once, on the main thread, maybe after we gave up.
  auto got = fw::wait_for_main_answer<Cookies>(
      app,
      [weak](const fw::MainAnswer<Cookies>& answer) {
        auto self = weak.lock();
        if (!self) return answer(std::nullopt);
        self->all_cookies([answer](fw::Result<std::vector<fw::Cookie>> read) {
          answer(read ? Cookies(std::move(*read)) : std::nullopt);
        });
      },
      timeout);
  if (!got && got.error_kind() == fw::ErrorKind::LoopEnded) return {std::nullopt, "not_dispatched"};
  if (!got || !*got) return {std::nullopt, "timeout"};
  return {std::move(*got), ""};
}

std::optional<std::string> pick_session_cookie(const std::vector<fw::Cookie>& cookies,
                                               std::string_view host) {
  for (const auto& c : cookies)
    if (c.name == kSessionCookieName && base::cookie_domain_matches(c.domain, host)) return c.value;
  return std::nullopt;
}

CookieRead read_session_cookie_for_host(fw::App& app, const std::string& host,
                                        std::chrono::milliseconds timeout) {
  if (host.empty()) return {};
  auto read = read_cookie_store(app, timeout);
  if (!read.cookies) return {};
  // The read counts as answered even when no cookie matched, which lets the mirror empty its value
  // after a sign-out.
  return {true, pick_session_cookie(*read.cookies, host)};
}

void mirror_session_cookie_once(fw::App& app, const std::string& host, std::string& last,
                                std::chrono::milliseconds timeout) {
  auto read = read_session_cookie_for_host(app, host, timeout);
  if (!read.answered) return;
  // A missing cookie and one with an empty value both become "", so going from one to the other is
  // no change.
  std::string current = read.value.value_or("");
  if (current == last) return;
  base::evlog("host-session-cookie", fw::Json{{"host", host},
                                              {"len", current.size()},
                                              {"present", !current.empty()},
                                              {"was_present", !last.empty()}});
  *state(app).SESSION_COOKIE.lock() = current;
  last = std::move(current);
}

}  // namespace cockpit_link

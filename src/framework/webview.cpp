/*
 * Puts one gate in front of a webview backend: an operation other than url() first passes
 * usable(), then a check of its arguments where it has one, and ends in the matching *_impl. A
 * failed check comes back as the return type allows: an error, a neutral value such as 1.0 or
 * false, or a callback answered on the spot. load() and reload() also leave a note in
 * shell_local_, which local_navigation_admitted() later spends on the shell's own page.
 */
#include "framework/platform.h"

#include "framework/guarded.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace fw {

// ---------------------------------------------------------------- Webview

namespace {

// A callback answered in place: its exception ends here, named in the log.
template <typename T>
void answer_now(const char* where, std::function<void(Result<T>)>& done, std::string error) {
  if (done) guarded(where, [&] { done(err(std::move(error))); });
}

}  // namespace

std::string Webview::closed_text() const { return "webview " + label_ + " is closed"; }

// The closed test comes first, so a closed handle answers with an error on whatever thread,
// without consulting the backend's thread rule.
Status Webview::usable(const char* what) const {
  if (closed()) return err(closed_text());
  require_main_thread(what);
  return {};
}

std::string Webview::url() const {
  // Skips usable(), whose main-thread check would also hit the calls other threads may make here.
  if (closed()) return {};
  return url_impl();
}

Status Webview::load(const std::string& url) {
  if (auto s = usable("Webview::load"); !s) return s;
  if (url.empty()) return err("an empty address for webview " + label_);
  // Noted before load_impl(), since the backend may ask local_navigation_admitted() while the load
  // is still starting.
  shell_loads(url);
  return load_impl(url);
}

Status Webview::reload() {
  if (auto s = usable("Webview::reload"); !s) return s;
  shell_loads(url_impl());
  return reload_impl();
}

// There is one slot and each request overwrites it: a web address empties it, so an earlier local
// request that never began cannot be spent later.
void Webview::shell_loads(const std::string& url) {
  require_main_thread("Webview::shell_loads");
  shell_local_ = local_address(url) ? url : std::string();
}

// The note is good for one navigation. With a web page showing, load() of local page A lets the
// first navigation to A pass and clears the note; a second one to A passes only if url_impl() is
// local by then. The match is letter for letter, although local_address() ignores case.
bool Webview::local_navigation_admitted(std::string_view url) {
  require_main_thread("Webview::local_navigation_admitted");
  if (!local_address(url)) return true;
  if (!shell_local_.empty() && url == shell_local_) {
    shell_local_.clear();
    return true;
  }
  return local_address(url_impl());
}

Status Webview::eval(const std::string& script) {
  if (auto s = usable("Webview::eval"); !s) return s;
  return eval_impl(script);
}

void Webview::eval_with_result(const std::string& script, std::function<void(Result<Json>)> done) {
  if (auto s = usable("Webview::eval_with_result"); !s)
    return answer_now("eval result", done, s.error());
  eval_with_result_impl(script, std::move(done));
}

void Webview::eval_in_shell_world(const std::string& script,
                                  std::function<void(Result<Json>)> done) {
  if (auto s = usable("Webview::eval_in_shell_world"); !s)
    return answer_now("eval result", done, s.error());
  eval_in_shell_world_impl(script, std::move(done));
}

Result<Rect> Webview::bounds() const {
  if (auto s = usable("Webview::bounds"); !s) return err(s.error());
  return bounds_impl();
}

Status Webview::set_bounds(const Rect& r) {
  if (auto s = usable("Webview::set_bounds"); !s) return s;
  if (!finite_rect(r)) return err("bad bounds for webview " + label_);
  return set_bounds_impl(r);
}

Status Webview::show() {
  if (auto s = usable("Webview::show"); !s) return s;
  return show_impl();
}

Status Webview::hide() {
  if (auto s = usable("Webview::hide"); !s) return s;
  return hide_impl();
}

bool Webview::visible() const {
  if (!usable("Webview::visible")) return false;
  return visible_impl();
}

Status Webview::set_zoom(double factor) {
  if (auto s = usable("Webview::set_zoom"); !s) return s;
  // NaN <= 0 is false, so the sign test alone would let NaN through to the backend.
  if (!std::isfinite(factor) || factor <= 0) return err("bad zoom factor for webview " + label_);
  return set_zoom_impl(factor);
}

double Webview::zoom() const {
  if (!usable("Webview::zoom")) return 1.0;
  return zoom_impl();
}

double Webview::text_scale() const {
  if (!usable("Webview::text_scale")) return 1.0;
  const double s = text_scale_impl();
  // A scale of 0, NaN or infinity counts as none: with zoom() at 1.5, css_scale() then stays 1.5.
  return std::isfinite(s) && s > 0 ? s : 1.0;
}

Status Webview::focus() {
  if (auto s = usable("Webview::focus"); !s) return s;
  return focus_impl();
}

Status Webview::close() {
  if (auto s = usable("Webview::close"); !s) return s;
  return close_impl();
}

Result<bool> Webview::script_windows() const {
  if (auto s = usable("Webview::script_windows"); !s) return err(s.error());
  return script_windows_impl();
}

Result<bool> Webview::cpu_painting() const {
  if (auto s = usable("Webview::cpu_painting"); !s) return err(s.error());
  return cpu_painting_impl();
}

Status Webview::set_permission_handler(PermissionHandler handler) {
  if (auto s = usable("Webview::set_permission_handler"); !s) return s;
  return set_permission_handler_impl(std::move(handler));
}

void Webview::snapshot(ImageFormat format, std::function<void(Result<std::string>)> done) {
  if (auto s = usable("Webview::snapshot"); !s)
    return answer_now("snapshot result", done, s.error());
  snapshot_impl(format, std::move(done));
}

void Webview::print_pdf(std::function<void(Result<std::string>)> done) {
  if (auto s = usable("Webview::print_pdf"); !s) return answer_now("print result", done, s.error());
  print_pdf_impl(std::move(done));
}

// The colon is part of the match: "ZAV:x" is local, while "zavy:x" fails at the fourth character
// and "zav" is too short. The static_assert ties the prefix to kLocalScheme.
bool local_address(std::string_view url) {
  constexpr std::string_view kPrefix = "zav:";
  static_assert(kPrefix.substr(0, 3) == std::string_view(kLocalScheme));
  if (url.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
  return true;
}

std::string local_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kLocalScheme) + "://localhost/" + std::string(path);
}

// "page?x=1#top" is compared as "page", on both sides and with letter case counting. An address
// with nothing before its query or fragment matches no entry, even an empty one.
bool cpu_painted_page(const std::vector<std::string>& pages, std::string_view url) {
  const auto bare = [](std::string_view u) { return u.substr(0, u.find_first_of("?#")); };
  const std::string_view page = bare(url);
  return !page.empty() && std::any_of(pages.begin(), pages.end(),
                                      [&](const std::string& p) { return bare(p) == page; });
}

}  // namespace fw

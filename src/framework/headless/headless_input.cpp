/*
 * Turns every press, pointer move and key it is asked to send into a SentInput entry in one list,
 * so that a test can read what would have reached the desktop. Widget presses come in through
 * widget_button and system events through the object open_system_input hands out; both end in
 * record(). The other queries answer from values a test sets beforehand. One mutex guards all this
 * state, and hooks are copied under it but run after it is released, so a hook may call back into
 * the same object.
 */
#include "framework/headless/headless_input.h"

namespace fw {

namespace {

// Keeps a plain reference to its owner, so the HeadlessInput must outlive every object opened from
// it. A send here always succeeds; a test makes the system road fail earlier, when it is opened.
class RecordingSystemInput final : public SystemInput {
 public:
  // The empty third field is the view label, which system events lack; it has to be there for x
  // and y to land in their own fields.
  explicit RecordingSystemInput(HeadlessInput& owner) : owner_(owner) {}
  Status move(double x, double y) override { return send({"system", "move", "", x, y}); }
  Status button(bool down) override { return send({"system", down ? "down" : "up"}); }
  Status key(std::uint32_t keysym, bool down) override {
    SentInput in{"system", down ? "key-down" : "key-up"};
    in.keysym = keysym;
    return send(in);
  }
  // The character goes into c and keysym stays 0, the reverse of key().
  Status character(char32_t c, bool down) override {
    SentInput in{"system", down ? "char-down" : "char-up"};
    in.c = c;
    return send(in);
  }
  // Events are recorded during the call itself, so there is nothing left to wait for.
  Status sync() override { return {}; }
  bool needs_lent_key(char32_t) override { return false; }
  void give_back_keys() override {}

 private:
  Status send(const SentInput& in) {
    owner_.record(in);
    return {};
  }
  HeadlessInput& owner_;
};

}  // namespace

Result<WidgetClick> HeadlessInput::widget_button(Webview& view, bool down, double x, double y,
                                                 bool hit_test) {
  {
    // Checked before anything is recorded, so a refused press leaves no entry in sent(). The lock
    // ends with this block because record() takes the same mutex again.
    std::lock_guard lock(mu_);
    if (!widget_error_.empty()) return err(widget_error_);
  }
  WidgetClick out;
  out.window_id = kWindowId;
  if (hit_test) {
    // The press is given relative to the view: x 15 in a view whose bounds start at 200 reports
    // 215. Unreadable bounds count as an origin of 0.
    auto b = view.bounds();
    out.at_x = x + (b ? b->x : 0);
    out.at_y = y + (b ? b->y : 0);
    out.hit_inside = true;
    out.hit_class = "HeadlessWebview";
  }
  record({"widget", down ? "down" : "up", view.label(), x, y});
  return out;
}

std::optional<std::int64_t> HeadlessInput::window_id(Webview&) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = window_id_hook_;
  }
  // Run without the lock, so a hook that stalls here does not block other threads that read or set
  // the switches.
  if (hook) hook();
  return kWindowId;
}

bool HeadlessInput::window_active(Window&) {
  std::lock_guard lock(mu_);
  return active_;
}

bool HeadlessInput::keyboard_focus_in(Webview& view) {
  std::lock_guard lock(mu_);
  // The empty check keeps "no focus" from matching a view whose label is empty.
  return !keyboard_focus_.empty() && keyboard_focus_ == view.label();
}

Result<PhysicalPosition> HeadlessInput::content_origin(Window&) {
  std::lock_guard lock(mu_);
  return origin_;
}

std::size_t HeadlessInput::input_backlog() {
  std::function<std::size_t()> hook;
  {
    std::lock_guard lock(mu_);
    hook = backlog_hook_;
  }
  return hook ? hook() : 0;
}

Result<std::unique_ptr<SystemInput>> HeadlessInput::open_system_input() {
  std::lock_guard lock(mu_);
  if (!system_error_.empty()) return err(system_error_);
  return std::unique_ptr<SystemInput>(std::make_unique<RecordingSystemInput>(*this));
}

void HeadlessInput::record(const SentInput& in) {
  std::function<void(const SentInput&)> hook;
  {
    std::lock_guard lock(mu_);
    // Stored before the hook runs, so the hook already finds this event in sent().
    sent_.push_back(in);
    hook = hook_;
  }
  if (hook) hook(in);
}

std::vector<SentInput> HeadlessInput::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}
void HeadlessInput::clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}
void HeadlessInput::set_active(bool active) {
  std::lock_guard lock(mu_);
  active_ = active;
}
void HeadlessInput::set_keyboard_focus(std::string label) {
  std::lock_guard lock(mu_);
  keyboard_focus_ = std::move(label);
}
void HeadlessInput::on_system_event(std::function<void(const SentInput&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}
void HeadlessInput::on_window_id(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  window_id_hook_ = std::move(hook);
}
void HeadlessInput::on_backlog(std::function<std::size_t()> hook) {
  std::lock_guard lock(mu_);
  backlog_hook_ = std::move(hook);
}
void HeadlessInput::set_widget_error(std::string text) {
  std::lock_guard lock(mu_);
  widget_error_ = std::move(text);
}
void HeadlessInput::set_system_error(std::string text) {
  std::lock_guard lock(mu_);
  system_error_ = std::move(text);
}
void HeadlessInput::set_unreachable(std::string text) {
  std::lock_guard lock(mu_);
  unreachable_ = std::move(text);
}
std::optional<std::string> HeadlessInput::unreachable() const {
  std::lock_guard lock(mu_);
  if (unreachable_.empty()) return std::nullopt;
  return unreachable_;
}
void HeadlessInput::set_origin(PhysicalPosition p) {
  std::lock_guard lock(mu_);
  origin_ = p;
}

}  // namespace fw

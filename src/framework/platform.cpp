// A page call's road through the App: its answer channel, the grant, the
// framework's own commands, the application's command table; and the
// window events and menu picks the backend hands over.
#include "framework/platform.h"

#include "framework/call_lines.h"
#include "framework/guarded.h"
#include "framework/protocol.h"

#include <cstdio>

namespace fw {

// ---------------------------------------------------------------- Reply

struct Reply::State {
  std::mutex mu;
  Sink sink;
  bool answered = false;

  void answer(bool ok, std::string value) {
    Sink s;
    {
      std::lock_guard lk(mu);
      if (answered) return;
      answered = true;
      s = std::move(sink);
    }
    if (s) {
      try {
        s(ok, std::move(value));
      } catch (const std::exception& e) {
        // The page side is gone or the sink failed; the answer is lost with it.
        std::fprintf(stderr, "zav-desktop: a reply was lost: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "zav-desktop: a reply was lost to an unknown exception\n");
      }
    }
  }
  ~State() { answer(false, dump_json(Json("the command gave no answer"))); }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) state_ = std::move(other.state_);
  return *this;
}
Reply::~Reply() = default;

void Reply::resolve(const Json& value) {
  if (state_) state_->answer(true, dump_json(value));
}
void Reply::resolve_ordered(const OrderedJson& value) {
  if (state_) state_->answer(true, dump_json(value));
}
void Reply::reject(const Json& value) {
  if (state_) state_->answer(false, dump_json(value));
}
bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mu);
  return state_->answered;
}

// ---------------------------------------------------------------- texts

std::string unknown_command_text(std::string_view command) {
  return "unknown command: " + std::string(command_as_named(command));
}

namespace {

// A handler's exception ends at the dispatcher, named in the log.
template <typename F>
void dispatch_guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zav-desktop: the %s handler failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "zav-desktop: the %s handler failed with an unknown exception\n", what);
  }
}

}  // namespace

void App::dispatch_window_event(Window& w, const WindowEvent& ev) {
  if (!spec_.window_events) return;
  dispatch_guarded("window-event", [&] { spec_.window_events(*this, w, ev); });
}

void App::dispatch_menu(const std::string& id) {
  if (!spec_.menu) return;
  dispatch_guarded("menu", [&] { spec_.menu(*this, id); });
}

bool App::admitted(std::string_view command, const Caller& caller) const {
  // Without a grant table only our own embedded content may call.
  if (!spec_.grants) return caller.origin.local;
  return spec_.grants->admit(command, caller.window, caller.webview, caller.origin);
}

namespace {
bool reads_no_arguments(std::string_view command);
}  // namespace

// A call's arguments: text in memory (kept by `owner` when given), or text
// still to be fetched.
struct App::CallText {
  std::string_view text;
  std::shared_ptr<const void> owner;
  std::function<std::string()> fetch;
  std::size_t size = 0;
};

void App::handle_call(Caller caller, std::string_view command, std::string_view args_json,
                      Reply reply, std::shared_ptr<const void> args_owner) {
  CallText text{args_json, std::move(args_owner), {}, args_json.size()};
  take_call(Invoke{std::string(command), Json(), std::move(caller), std::move(reply)},
            std::move(text));
}

void App::handle_call(Caller caller, std::string_view command, std::size_t args_size,
                      std::function<std::string()> fetch, Reply reply) {
  CallText text{{}, {}, std::move(fetch), args_size};
  take_call(Invoke{std::string(command), Json(), std::move(caller), std::move(reply)},
            std::move(text));
}

void App::take_call(Invoke call, CallText text) {
  // 1. The access check, on the natively taken origin, before anything else
  // of the call is read: a page with no grant costs no parse.
  if (!admitted(call.command, call.caller))
    return call.reply.reject(not_allowed_text(call.command));
  if (call.command.size() + text.size > protocol::kMaxCall)
    return call.reply.reject(std::string(protocol::kCallTooLarge));
  // What a command never reads is never read.
  if (reads_no_arguments(call.command)) text = CallText{};
  const std::string page = call.caller.webview;
  const bool large = text.fetch || text.size > kReadOnMain;
  if (!large && !call_lines_->waiting(page)) {
    call.args = read_call_args(text.text);
    return dispatch(call);
  }
  const std::size_t bytes = CallLines::cost(call.command, text.size, call.caller);
  if (auto refusal = call_lines_->refusal(page, bytes)) return call.reply.reject(*refusal);
  if (!large) {
    call_lines_->push(page, std::move(call), bytes, false, std::string(text.text));
    return;
  }
  if (!text.fetch && !text.owner) {
    auto copy = std::make_shared<const std::string>(text.text);
    text.text = *copy;
    text.owner = std::move(copy);
  }
  auto held = call_lines_->push(page, std::move(call), bytes, true);
  // The worker holds the application by address: the application joins its
  // workers before it goes. The main-thread job may outlive it.
  auto self = weak_from_this();
  Status reading = runtime_->spawn(
      [this, self, held, page, text = std::move(text)]() mutable {
        held->set_read(text.fetch ? read_call_args(text.fetch()) : read_call_args(text.text));
        // The owner (WebKit's message) goes on the main thread, where it
        // came from. The turn is taken past a full main queue: without it
        // the call, and its page's line, would wait for good (a closed
        // page never calls again), and the lines' own bounds bound these
        // jobs. Once the loop has ended the call is answered as the
        // application ends.
        if (loop_ended()) return;
        (void)queue_on_main(
            [self, page, owner = std::move(text.owner), share = current_share()]() mutable {
              const ShareScope scope(share);
              owner.reset();
              if (auto app = self.lock()) app->run_ready_calls(page);
            });
      },
      "reading a call's arguments");
  if (!reading) {
    call_lines_->drop_last(page);
    held->call.reply.reject(reading.error());
  }
}

std::size_t App::calls_held() const { return call_lines_->held(); }

void App::run_ready_calls(const std::string& page) {
  while (auto held = call_lines_->pop_ready(page)) {
    Invoke call = std::move(held->call);
    held.reset();
    dispatch(call);
  }
}

void App::handle_invoke(Invoke call) {
  if (!admitted(call.command, call.caller))
    return call.reply.reject(not_allowed_text(call.command));
  const std::string page = call.caller.webview;
  if (!call_lines_->waiting(page)) return dispatch(call);
  // Behind its page's earlier calls, as any call of that page.
  const std::size_t bytes = CallLines::cost(call.command, 0, call.caller);
  if (auto refusal = call_lines_->refusal(page, bytes)) return call.reply.reject(*refusal);
  call_lines_->push(page, std::move(call), bytes, false);
}

void App::dispatch(Invoke& call) {
  // 2. The framework's own commands.
  try {
    if (framework_command(call)) return;
  } catch (const std::exception& e) {
    call.reply.reject(std::string(e.what()));
    return;
  } catch (...) {
    call.reply.reject(std::string("command failed"));
    return;
  }

  // 3. The application's command table.
  bool handled = false;
  if (spec_.commands) {
    try {
      handled = spec_.commands(*this, call);
    } catch (const std::exception& e) {
      call.reply.reject(std::string("command failed: ") + e.what());
      return;
    } catch (...) {
      call.reply.reject(std::string("command failed"));
      return;
    }
  }
  if (!handled) call.reply.reject(unknown_command_text(call.command));
}

namespace {

std::optional<std::string> arg_string(const Invoke& call, const char* key) {
  if (!call.args.is_object()) return std::nullopt;
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Window commands act on the caller's own window.
template <typename Act>
void on_own_window(App& app, Invoke& call, Act act) {
  auto w = app.window(call.caller.window);
  if (!w) return call.reply.reject(std::string("no window ") + call.caller.window);
  act(*w);
}

struct OwnCommand {
  const char* name;
  void (*run)(App& app, Invoke& call);
  bool reads_args = true;  // false: a call's arguments are never read
};

// The framework's own commands: each is named once, here.
const OwnCommand kOwnCommands[] = {
    {protocol::kListen,
     [](App& app, Invoke& call) {
       auto event = arg_string(call, "event");
       if (!event || event->empty())
         return call.reply.reject(std::string("event:listen needs a text `event`"));
       auto id = app.add_listener(call.caller, *event);
       if (!id) return call.reply.reject(id.error());
       call.reply.resolve(*id);
       if (const auto& told = AppBackend::spec(app).listening) told(app, call.caller, *event);
     }},
    {protocol::kUnlisten,
     [](App& app, Invoke& call) {
       if (!call.args.is_object() || !call.args.contains("id") ||
           !call.args["id"].is_number_unsigned())
         return call.reply.reject(std::string("event:unlisten needs a numeric `id`"));
       app.remove_listener(call.caller.webview, call.args["id"].get<uint64_t>());
       call.reply.resolve(nullptr);
     }},
    {"app:name", [](App& app, Invoke& call) { call.reply.resolve(app.info().name); }, false},
    {"app:version", [](App& app, Invoke& call) { call.reply.resolve(app.info().version); }, false},
    {"webview:list",
     [](App& app, Invoke& call) {
       Json out = Json::array();
       for (auto& v : app.webviews())
         out.push_back(Json{{"label", v->label()}, {"window", v->window_label()}});
       call.reply.resolve(out);
     },
     false},
    {"window:inner_size",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.inner_size();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(Json{{"height", s->h}, {"width", s->w}});
       });
     },
     false},
    {"window:scale_factor",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.scale_factor();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(*s);
       });
     },
     false},
    {"window:toggle_maximize",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.toggle_maximize();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(nullptr);
       });
     },
     false},
};

bool reads_no_arguments(std::string_view command) {
  for (const auto& c : kOwnCommands)
    if (command == c.name) return !c.reads_args;
  return false;
}

}  // namespace

Result<uint64_t> App::add_listener(const Caller& caller, const std::string& event) {
  if (event.size() > kMaxEventName)
    return err("event:listen takes an event name of at most " + std::to_string(kMaxEventName) +
               " bytes");
  CallerOrigin origin = caller.origin;
  origin.url.clear();  // the origin is what counts; an address may be long
  std::lock_guard lk(mu_);
  // A call taken after its view closed (a large one read meanwhile) would
  // leave listeners that nothing forgets: the label is never seen again.
  if (!webviews_.contains(caller.webview)) return err("event:listen: the page is gone");
  auto& own = listener_names_[caller.webview];
  if (own.size() >= kMaxListeners)
    return err("event:listen: a page holds at most " + std::to_string(kMaxListeners) +
               " listeners");
  const uint64_t id = next_listener_++;
  own.emplace(id, event);
  listeners_[event][caller.webview].push_back({id, caller.window, std::move(origin)});
  return id;
}

void App::remove_listener(const std::string& webview, uint64_t id) {
  std::lock_guard lk(mu_);
  auto own = listener_names_.find(webview);
  if (own == listener_names_.end()) return;
  auto it = own->second.find(id);
  if (it == own->second.end()) return;
  auto named = listeners_.find(it->second);
  own->second.erase(it);
  if (own->second.empty()) listener_names_.erase(own);
  if (named == listeners_.end()) return;
  auto mine = named->second.find(webview);
  if (mine == named->second.end()) return;
  std::erase_if(mine->second, [&](const Listener& l) { return l.id == id; });
  if (mine->second.empty()) named->second.erase(mine);
  if (named->second.empty()) listeners_.erase(named);
}

std::size_t App::listener_count() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& [label, own] : listener_names_) n += own.size();
  return n;
}

bool App::framework_command(Invoke& call) {
  for (const auto& c : kOwnCommands)
    if (call.command == c.name) {
      c.run(*this, call);
      return true;
    }
  return false;
}

const std::vector<std::string>& framework_commands() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& c : kOwnCommands) names.emplace_back(c.name);
    return names;
  }();
  return kNames;
}

}  // namespace fw

// A page call's road through the App: its answer channel, the grant, the
// framework's own commands, the application's command table; and the
// window events and menu picks the backend hands over.
#include "framework/platform.h"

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

void App::handle_call(Caller caller, std::string_view command, std::string_view args_json,
                      Reply reply) {
  // 1. The access check, on the natively taken origin, before anything else
  // of the call is read: a page with no grant costs no parse.
  if (!admitted(command, caller)) return reply.reject(not_allowed_text(command));
  if (command.size() + args_json.size() > protocol::kMaxCall)
    return reply.reject(std::string(protocol::kCallTooLarge));
  Invoke call;
  call.command = std::string(command);
  // Arguments that are not JSON arrive as null: commands that need keys refuse.
  call.args = parse_json(args_json).value_or(Json(nullptr));
  call.caller = std::move(caller);
  call.reply = std::move(reply);
  dispatch(call);
}

void App::handle_invoke(Invoke call) {
  if (!admitted(call.command, call.caller))
    return call.reply.reject(not_allowed_text(call.command));
  dispatch(call);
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
     }},
    {protocol::kUnlisten,
     [](App& app, Invoke& call) {
       if (!call.args.is_object() || !call.args.contains("id") ||
           !call.args["id"].is_number_unsigned())
         return call.reply.reject(std::string("event:unlisten needs a numeric `id`"));
       app.remove_listener(call.caller.webview, call.args["id"].get<uint64_t>());
       call.reply.resolve(nullptr);
     }},
    {"app:name", [](App& app, Invoke& call) { call.reply.resolve(app.info().name); }},
    {"app:version", [](App& app, Invoke& call) { call.reply.resolve(app.info().version); }},
    {"webview:list",
     [](App& app, Invoke& call) {
       Json out = Json::array();
       for (auto& v : app.webviews())
         out.push_back(Json{{"label", v->label()}, {"window", v->window_label()}});
       call.reply.resolve(out);
     }},
    {"window:inner_size",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.inner_size();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(Json{{"height", s->h}, {"width", s->w}});
       });
     }},
    {"window:scale_factor",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.scale_factor();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(*s);
       });
     }},
    {"window:toggle_maximize",
     [](App& app, Invoke& call) {
       on_own_window(app, call, [&](Window& w) {
         auto s = w.toggle_maximize();
         if (!s) return call.reply.reject(s.error());
         call.reply.resolve(nullptr);
       });
     }},
};

}  // namespace

Result<uint64_t> App::add_listener(const Caller& caller, const std::string& event) {
  if (event.size() > kMaxEventName)
    return err("event:listen takes an event name of at most " + std::to_string(kMaxEventName) +
               " bytes");
  CallerOrigin origin = caller.origin;
  origin.url.clear();  // the origin is what counts; an address may be long
  std::lock_guard lk(mu_);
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

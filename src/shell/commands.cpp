/*
 * Carries a command call from its name to its answer. dispatch looks the name up in a sorted
 * constant table, takes the share of the calling page, and either runs the body at once or moves
 * the call into a task for the runtime. A body that takes arguments decodes them with CommandArgs,
 * stops at an error, and passes typed values to the dock, documents, input, updates or
 * cockpit_link function that does the work. Its Result comes back through guarded, which turns
 * exceptions into errors, and answer settles the reply. A new command needs a body and a row at
 * its sorted place.
 */
#include "shell/commands.h"

#include "cockpit_link/services.h"
#include "context/grants.h"
#include "dock/services.h"
#include "documents/services.h"
#include "framework/shares.h"
#include "input/services.h"
#include "shell/command_args.h"
#include "updates/services.h"

#include <algorithm>
#include <array>
#include <memory>

namespace shell {
namespace {

using M = CommandMode;
using Out = fw::Result<fw::Json>;

// ---------------------------------------------------------------- records

fw::Result<documents::Probe> decode_probe(const fw::Json& v) { return documents::read_probe(v); }

// ---------------------------------------------------------------- bodies
// Each reads its arguments in the table's order; the first bad one rejects
// the call before the body runs.

Out run_adjust_zoom(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto delta = a.int32("delta");
  // This test has to precede the call: a failed read has answered 0, which would otherwise pass
  // for a real delta. A delta of 1.5 is rejected here, since a float is not taken as an integer.
  if (!a.ok()) return a.error();
  return dock::command::adjust_zoom(app, delta);
}

// The payload is not looked at, so even one that is not an object does not reject the call. The
// same goes for the other bodies that leave their Invoke unnamed.
Out run_agent_login_begin(fw::App& app, const fw::Invoke&) {
  return cockpit_link::command::agent_login_begin(app);
}

Out run_bg_message(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // Any JSON will do, so a null msg goes on to bg_message; a missing key still rejects the call.
  auto msg = a.value("msg");
  if (!a.ok()) return a.error();
  return cockpit_link::command::bg_message(app, *cockpit_link::bg_messages(app), c.caller, msg);
}

Out run_carrier_close(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto id = a.text("id");
  // Stays optional on its way to carrier_close, so a confirm that is missing or null remains
  // distinct from an explicit false.
  auto confirm = a.opt_boolean("confirm");
  if (!a.ok()) return a.error();
  return dock::command::carrier_close(app, id, confirm);
}

Out run_carrier_focus(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto id = a.text("id");
  if (!a.ok()) return a.error();
  return dock::command::carrier_focus(app, id);
}

// Both arguments may be left out, so {} is a valid call. If both have a wrong type, the error
// names why, because it is read first.
Out run_carrier_hide(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto why = a.opt_text("why");
  auto what = a.opt_text("what");
  if (!a.ok()) return a.error();
  return dock::command::carrier_hide(app, why, what);
}

Out run_carrier_import_pdf(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto client = a.text("client");
  if (!a.ok()) return a.error();
  return documents::command::carrier_import_pdf(app, client);
}

Out run_carrier_import_peek(fw::App& app, const fw::Invoke&) {
  return documents::command::carrier_import_peek(app);
}

Out run_carrier_keychain(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // Handed on undecoded: the shape of req is not checked at this level, only that the key is
  // there.
  auto req = a.value("req");
  if (!a.ok()) return a.error();
  return input::command::carrier_keychain(app, c.caller, req);
}

Out run_carrier_nav(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto action = a.text("action");
  if (!a.ok()) return a.error();
  return dock::command::carrier_nav(app, action);
}

Out run_carrier_open(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto id = a.text("id");
  if (!a.ok()) return a.error();
  return dock::command::carrier_open(app, id);
}

Out run_carrier_page(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // The record type is spelled out because it cannot be deduced from a function passed where a
  // std::function is expected. When the decoder fails, its text becomes the error for info and a
  // default PageInfo comes back, which the ok() test keeps from being used.
  auto info = a.record<dock::PageInfo>("info", dock::decode_page_info);
  if (!a.ok()) return a.error();
  return dock::command::carrier_page(app, c.caller, info);
}

Out run_carrier_pin(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // A missing or null ask goes on as an empty optional; an ask that read_ask refuses rejects the
  // call instead.
  auto ask = a.opt_record<input::PinAsk>("ask", input::read_ask);
  if (!a.ok()) return a.error();
  return input::command::carrier_pin(app, c.caller, ask);
}

Out run_carrier_pin_enter(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto carrier = a.text("carrier");
  auto code = a.text("code");
  if (!a.ok()) return a.error();
  return input::command::carrier_pin_enter(app, c.caller, carrier, code);
}

Out run_carrier_place(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // All four numbers are required, but no range is checked, so zero and negative values reach
  // carrier_place as they came.
  auto x = a.float64("x");
  auto y = a.float64("y");
  auto w = a.float64("w");
  auto h = a.float64("h");
  if (!a.ok()) return a.error();
  return dock::command::carrier_place(app, x, y, w, h);
}

Out run_carrier_still(fw::App& app, const fw::Invoke&) {
  return documents::command::carrier_still(app);
}

Out run_carrier_tab(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto id = a.text("id");
  auto tab = a.text("tab");
  if (!a.ok()) return a.error();
  return dock::command::carrier_tab(app, id, tab);
}

Out run_dock_audit(fw::App& app, const fw::Invoke&) { return dock::command::dock_audit(app); }
// Answers ordered JSON, unlike the other bodies, so its table row leaves run null and fills
// run_ordered.
fw::Result<fw::OrderedJson> run_dock_state(fw::App& app, const fw::Invoke&) {
  return dock::command::dock_state(app);
}

Out run_engine_delivery(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // reqId must be a whole number of 0 or more and status must fit 0 to 65535: a status of 70000
  // rejects the call before engine_delivery sees it.
  auto req_id = a.uint64("reqId");
  auto status = a.uint16("status");
  auto body = a.text("body");
  if (!a.ok()) return a.error();
  return cockpit_link::command::engine_delivery(app, c.caller, req_id, status, body);
}

Out run_fetch_engine(fw::App& app, const fw::Invoke&) {
  return cockpit_link::command::fetch_engine(app);
}
Out run_get_zoom_level(fw::App& app, const fw::Invoke&) {
  return dock::command::get_zoom_level(app);
}

Out run_open_external(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto url = a.text("url");
  if (!a.ok()) return a.error();
  return cockpit_link::command::open_external(app.runtime(), url);
}

Out run_probe_report(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto probe = a.record<documents::Probe>("probe", decode_probe);
  if (!a.ok()) return a.error();
  return documents::command::probe_report(app, c.caller, probe);
}

Out run_quiet_update_report(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // Every key is required whatever the others say: a report with ok false but no inputIdleMs is
  // rejected as missing that key.
  auto ok = a.boolean("ok");
  auto call_live = a.boolean("callLive");
  auto runs_live = a.boolean("runsLive");
  auto input_idle_ms = a.uint64("inputIdleMs");
  if (!a.ok()) return a.error();
  return updates::command::quiet_update_report(app, c.caller, ok, call_live, runs_live,
                                               input_idle_ms);
}

Out run_reload_app(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  // Without a target the call still goes on, and reload_app receives an empty optional.
  auto target = a.opt_text("target");
  if (!a.ok()) return a.error();
  return dock::command::reload_app(app, target);
}

Out run_server_get(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto path = a.text("path");
  if (!a.ok()) return a.error();
  return cockpit_link::command::server_get(app.runtime(), path);
}

Out run_trusted_input(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto plan = a.value("plan");
  if (!a.ok()) return a.error();
  return input::command::trusted_input(app, c.caller, plan);
}

Out run_window_geometry(fw::App& app, const fw::Invoke&) {
  return dock::command::window_geometry(app);
}

Out run_zav_login_keychain(fw::App& app, const fw::Invoke& c) {
  CommandArgs a(c.command, c.args);
  auto req = a.value("req");
  if (!a.ok()) return a.error();
  return input::command::zav_login_keychain(app, c.caller, req);
}

// One row a command; the count follows from the rows.
constexpr auto kCommands = std::to_array<CommandInfo>({
    {"adjust_zoom", M::Sync, run_adjust_zoom},
    {"agent_login_begin", M::Sync, run_agent_login_begin},
    {"bg_message", M::AsyncPool, run_bg_message},
    {"carrier_close", M::Sync, run_carrier_close},
    {"carrier_focus", M::Sync, run_carrier_focus},
    {"carrier_hide", M::Sync, run_carrier_hide},
    {"carrier_import_pdf", M::AsyncPool, run_carrier_import_pdf},
    {"carrier_import_peek", M::Sync, run_carrier_import_peek},
    {"carrier_keychain", M::AsyncPool, run_carrier_keychain},
    {"carrier_nav", M::Sync, run_carrier_nav},
    {"carrier_open", M::Sync, run_carrier_open},
    {"carrier_page", M::Sync, run_carrier_page},
    {"carrier_pin", M::Sync, run_carrier_pin},
    {"carrier_pin_enter", M::Sync, run_carrier_pin_enter},
    {"carrier_place", M::Sync, run_carrier_place},
    {"carrier_still", M::AsyncPool, run_carrier_still},
    {"carrier_tab", M::Sync, run_carrier_tab},
    {"dock_audit", M::Sync, run_dock_audit},
    {"dock_state", M::Sync, nullptr, run_dock_state},
    {"engine_delivery", M::Async, run_engine_delivery},
    // Its bridge wait ends only by an engine_delivery task.
    {"fetch_engine", M::AsyncPool, run_fetch_engine},
    {"get_zoom_level", M::Sync, run_get_zoom_level},
    {"open_external", M::AsyncPool, run_open_external},
    {"probe_report", M::Sync, run_probe_report},
    {"quiet_update_report", M::Sync, run_quiet_update_report},
    {"reload_app", M::Sync, run_reload_app},
    {"server_get", M::AsyncPool, run_server_get},
    // It waits on the page and the main thread.
    {"trusted_input", M::AsyncPool, run_trusted_input},
    {"window_geometry", M::Sync, run_window_geometry},
    {"zav_login_keychain", M::AsyncPool, run_zav_login_keychain},
});

// find_command's binary search depends on this order, so a misplaced row stops the build instead
// of leaving a command that cannot be found. Equal names count as sorted, so keep them distinct: a
// lookup reaches the first of two. An underscore sorts before the lower-case letters.
static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const CommandInfo& a, const CommandInfo& b) {
                               return a.name < b.name;
                             }),
              "the table is searched by name");

// The overload is picked by the type of the body's result; this one serves plain JSON and moves it
// into the reply.
void answer(fw::Reply& reply, Out out) {
  if (out)
    reply.resolve(std::move(out).value());
  else
    reply.reject(out.error());
}

void answer(fw::Reply& reply, fw::Result<fw::OrderedJson> out) {
  if (out)
    reply.resolve_ordered(out.value());
  else
    reply.reject(out.error());
}

// The body's own result type is kept, so the matching answer overload is still chosen afterwards.
// A thrown std::exception whose text is "x" becomes the error "command failed: x"; anything else
// thrown carries no text to add and gets the bare message.
template <typename Body>
auto guarded(Body body, fw::App& app, const fw::Invoke& call) -> decltype(body(app, call)) {
  try {
    return body(app, call);
  } catch (const std::exception& e) {
    return fw::err(std::string("command failed: ") + e.what());
  } catch (...) {
    return fw::err(std::string("command failed"));
  }
}

// Runs one body as the framework's C thunks would: nothing escapes.
void run_and_answer(const CommandInfo& info, fw::App& app, fw::Invoke& call) {
  // run_ordered is tested first because a row that has it may hold a null run, as dock_state does.
  if (info.run_ordered)
    answer(call.reply, guarded(info.run_ordered, app, call));
  else
    answer(call.reply, guarded(info.run, app, call));
}

}  // namespace

// The span views the constant table, which lives as long as the program, so callers may keep it.
std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                             [](const CommandInfo& c, std::string_view n) { return c.name < n; });
  // lower_bound stops at the first name not below the one sought, which need not be equal to it:
  // "carrier_pi" lands on "carrier_pin" and is refused here. A name beyond the last row gives end,
  // which must be tested before it is dereferenced.
  if (it == kCommands.end() || it->name != name) return nullptr;
  return &*it;
}

// False means the name is not in the table, and the call and its reply are then untouched. True
// means the call was taken on, even if it ends in a rejection.
bool dispatch(fw::App& app, fw::Invoke& call) {
  const CommandInfo* info = find_command(call.command);
  if (!info) return false;
  // The call's page: whatever its body starts, on a pool, on the main
  // thread, as a child or a curl run, counts against that page's share, and
  // what it logs against the page's budget of records.
  fw::Share share = fw::page_share(
      call.caller, context::caller_kind(call.caller) == context::CallerKind::Cockpit, &app.clock());
  if (info->mode == CommandMode::Sync) {
    // The scope must stay open around the body, so that work started inside it finds the page's
    // share; it closes on return.
    fw::ShareScope scope(std::move(share));
    run_and_answer(*info, app, call);
    return true;
  }
  // The task owns the call; the dispatcher keeps nothing of it. The task
  // holds the application only weakly, so a call still queued at shutdown
  // does not keep the application alive.
  auto owned = std::make_shared<fw::Invoke>(std::move(call));
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  // The row is captured as a bare pointer, which stays valid because it leads into the constant
  // table. The call sits behind a shared pointer so that both the task and the code after the
  // spawn can reach its reply.
  auto task = [info, weak, owned] {
    auto app = weak.lock();
    if (!app) {
      owned->reply.reject(std::string("the application has ended"));
      return;
    }
    // The locked pointer keeps the application alive until the body has returned and the reply is
    // settled.
    run_and_answer(*info, *app, *owned);
  };
  // Bodies that may wait go to spawn_blocking. engine_delivery goes through spawn, so the call
  // that ends a fetch_engine wait is not queued with the calls that are waiting. Only one branch
  // is evaluated, so task and share are moved once.
  auto spawned =
      info->mode == CommandMode::AsyncPool
          ? app.runtime().spawn_blocking(std::move(task), std::string(info->name), std::move(share))
          : app.runtime().spawn(std::move(task), std::string(info->name), std::move(share));
  // The task has been moved away, but owned still holds the call here, so a refused spawn gets an
  // answer instead of leaving the page waiting.
  if (!spawned) owned->reply.reject(spawned.error());
  return true;
}

// The handler captures nothing: the application comes in with each call, so holding the handler
// does not keep one alive.
fw::CommandHandler command_handler() {
  return [](fw::App& app, fw::Invoke& call) { return dispatch(app, call); };
}

}  // namespace shell

#pragma once
// The command table: the one road from page scripts to native code. The
// framework's access check has already admitted every call that gets here.
// Each command decodes its arguments by key and hands them to the body that
// its subsystem's service header declares.

#include "cockpit/services.h"
#include "framework/platform.h"

#include <memory>
#include <span>
#include <string_view>

namespace shell {

// What the subsystems install for the commands to read: the background
// messages' table, the link's rows first. Setup fills it before the first
// page runs; the App keeps it through its command handler.
struct Wiring {
  cockpit::BgTable messages = cockpit::link_bg_table();
};

// Sync bodies run inside the dispatcher. Async bodies are quick and never
// wait: they run as a task on the runtime's task pool. AsyncPool bodies wait
// (on a server, a child process, a page or another command) and run whole
// on its blocking pool, so that no wait holds a task thread that the call
// ending it needs.
enum class CommandMode { Sync, Async, AsyncPool };

// Decodes the call's arguments and runs the body; an error rejects the call.
using CommandBody = fw::Result<fw::Json> (*)(fw::App& app, const fw::Invoke& call);

// A body whose answer is a typed record, sent with its keys in declared order.
using OrderedCommandBody = fw::Result<fw::OrderedJson> (*)(fw::App& app, const fw::Invoke& call);

// A body that reads what the subsystems installed.
using WiredCommandBody = fw::Result<fw::Json> (*)(fw::App& app, const fw::Invoke& call,
                                                  const Wiring& wiring);

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  CommandBody run;  // null when run_ordered or run_wired answers instead
  OrderedCommandBody run_ordered = nullptr;
  WiredCommandBody run_wired = nullptr;
};

// The thirty commands, in name order.
std::span<const CommandInfo> command_table();
// Whole, exact, case-sensitive match.
const CommandInfo* find_command(std::string_view name);

// The framework's command handler: true for every one of the thirty names
// (whatever then happens to the call), false for any other name. A call
// still running keeps `wiring` alive.
bool dispatch(fw::App& app, fw::Invoke& call, std::shared_ptr<const Wiring> wiring);
// dispatch over `wiring`, as the App's command handler.
fw::CommandHandler command_handler(std::shared_ptr<const Wiring> wiring);

}  // namespace shell

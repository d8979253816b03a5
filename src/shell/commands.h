#pragma once
// The command table: the one road from page scripts to native code. The
// framework's access check has already admitted every call that gets here.
// Each command decodes its arguments by key and hands them to the body that
// its subsystem's service header declares.

#include "framework/platform.h"

#include <span>
#include <string_view>

namespace shell {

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

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  CommandBody run;  // null when run_ordered answers instead
  OrderedCommandBody run_ordered = nullptr;
};

// The commands, in name order: one for each that capabilities/ grants.
std::span<const CommandInfo> command_table();
// Whole, exact, case-sensitive match.
const CommandInfo* find_command(std::string_view name);

// The framework's command handler: true for every name of the table
// (whatever then happens to the call), false for any other name. The bodies
// read the calling application's own subsystems.
bool dispatch(fw::App& app, fw::Invoke& call);
// dispatch, as the App's command handler.
fw::CommandHandler command_handler();

}  // namespace shell

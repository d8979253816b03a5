// The chain flags the fill scripts leave for each other.
#include "cockpit_link/messages.h"
#include "cockpit_link/services.h"

namespace cockpit_link::messages {

namespace {
// A flag is a single time stamp, so setting it again restarts its 600 s.
fw::Json set(fw::App& app, const char* flag) {
  chain_set(app, flag);
  return {{"ok", true}};
}
// With consume the flag is removed even when it is stale, so each set answers true to one check at
// most; a peek can be repeated.
fw::Json test(fw::App& app, const char* flag, bool consume) {
  return {{"chain", chain_fresh(app, flag, consume)}, {"ok", true}};
}
}  // namespace

fw::Json chain_fill(const Message& m) { return set(m.app, "fill"); }
fw::Json chain_eapp(const Message& m) { return set(m.app, "eapp"); }
fw::Json chain_ill(const Message& m) { return set(m.app, "ill"); }
fw::Json chain_fill_check(const Message& m) { return test(m.app, "fill", true); }
// The plain check reads the eapp flag, which has no peek.
fw::Json chain_check(const Message& m) { return test(m.app, "eapp", true); }
fw::Json chain_ill_check(const Message& m) { return test(m.app, "ill", true); }
fw::Json chain_fill_peek(const Message& m) { return test(m.app, "fill", false); }
fw::Json chain_ill_peek(const Message& m) { return test(m.app, "ill", false); }

}  // namespace cockpit_link::messages

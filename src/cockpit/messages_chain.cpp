// The chain flags the fill scripts leave for each other.
#include "cockpit/messages.h"
#include "cockpit/services.h"

namespace cockpit::messages {

namespace {
// The flag text is the key in the shared map, so a setter and its checks must use the same
// literal.
fw::Json set(const char* flag) {
  chain_set(flag);
  return {{"ok", true}};
}
// "ok" is true even for a missing or stale flag; only "chain" carries the answer.
fw::Json test(const char* flag, bool consume) {
  return {{"chain", chain_fresh(flag, consume)}, {"ok", true}};
}
}  // namespace

fw::Json chain_fill(const Message&) { return set("fill"); }
fw::Json chain_eapp(const Message&) { return set("eapp"); }
fw::Json chain_ill(const Message&) { return set("ill"); }
// Consumes the flag: after one chain_fill, a second check answers false.
fw::Json chain_fill_check(const Message&) { return test("fill", true); }
fw::Json chain_check(const Message&) { return test("eapp", true); }
fw::Json chain_ill_check(const Message&) { return test("ill", true); }
fw::Json chain_fill_peek(const Message&) { return test("fill", false); }
fw::Json chain_ill_peek(const Message&) { return test("ill", false); }

}  // namespace cockpit::messages

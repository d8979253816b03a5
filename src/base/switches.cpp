/*
 * Holds a constant table of environment variable names, each with two phrases: what applies while
 * the variable is unset, and what setting it does. The phrases are prose for people and drive no
 * behaviour here, so changing one alters only the description, and the code that reads the
 * variable has to be changed separately. The wording of the accepted value matters: "exactly 1"
 * means a value with spaces around it does not count, "trimmed 1" tolerates them, and "any value"
 * means that even 0 switches it on. The array's size is deduced from its rows, so a new row needs
 * no count adjusted.
 */
#include "base/switches.h"

#include <array>

namespace base {

namespace {

// Grouped as the README lists them. "exactly 1" is untrimmed.
constexpr std::array kSwitches{
    // The servers and the agent.
    Switch{"ZAV_COCKPIT_URL", "the staging cockpit", "the cockpit server's address"},
    Switch{"ZAV_ONBOARDING_URL", "the built-in onboarding address",
           "the onboarding sign-in address (trimmed, trailing / dropped)"},
    Switch{"ZAV_ACCESS_KEY", "no key", "the access key sent to the cockpit server (trimmed)"},
    Switch{"ZAV_AGENT_LOGIN", "on",
           "when set, the agent sign-in gate is on only for a trimmed \"1\""},
    Switch{"ZAV_QUIETRETRY_OFF", "retry", "exactly 1: no quiet retry of a failed GET"},
    Switch{
        "ZAV_FORCE_ENGINE_BRIDGE", "the direct road first",
        "exactly 1: the fill engine's files are fetched through the cockpit page, never directly"},
    // Updates.
    Switch{"ZAV_UPDATE", "check", "0: no update check and no quiet updates"},
    Switch{"ZAV_UPDATE_ENDPOINT", "the built-in manifest",
           "an https manifest address in place of the built-in one"},
    Switch{"ZAV_UPDATE_PUBKEY", "the built-in key",
           "the Base64 of a minisign public-key file, in place of the built-in key"},
    Switch{"ZAV_QUIETUPDATE1_OFF", "the quiet loop runs", "trimmed 1: no quiet update loop"},
    Switch{"ZAV_QUIETUPDATE1_EVERY_S", "the loop's own intervals",
           "a fixed interval between quiet checks, at least 20 s"},
    Switch{"ZAV_QUIETUPDATE1_TEST_MS", "real waits",
           "end-to-end tests: milliseconds standing for every wait of the quiet road"},
    Switch{"ZAV_RELAUNCH_PATH", "not a relaunch",
           "set by the shell for the program it re-executes after an update"},
    // Folders and logs.
    Switch{"ZAV_EVIDENCE_DIR", "the state folder", "the folder of the event log and shots"},
    Switch{"ZAV_APP_DATA_DIR", "the data folder", "the folder of the application's data"},
    Switch{"ZAV_MACLOG1_OFF", "the state folder",
           "exactly 1: the event log goes to the private temporary folder"},
    Switch{"ZAV_DEBUG", "quiet",
           "any value: page reports, sign-in changes and unknown messages on standard output"},
    // The dock.
    Switch{"ZAV_CARRIER_HOME_<ID>", "the carrier's built-in home", "a carrier's home address"},
    Switch{"ZAV_FILL_TEST_URL", "none",
           "tests: the home of every carrier's portal; http to loopback passes while it is set"},
    Switch{"ZAV_DOCK_HOSTS_FILE", "the built-in host table",
           "tests: a JSON file replacing the carrier and vendor hosts of the address rules"},
    Switch{"ZAV_DOCKDL_OFF", "downloads handled", "exactly 1: no download handler in dock tabs"},
    Switch{"ZAV_POPUPMAC_OFF", "stand-ins open",
           "exactly 1: a window an F&G page opens is refused, no stand-in"},
    Switch{"ZAV_POPUPMAC2_OFF", "allowed", "exactly 1: F&G pages may not open windows from script"},
    Switch{"ZAV_STANDIN2_OFF", "capped",
           "exactly 1: stand-in popups without a cap, closed after 600 s"},
    Switch{"ZAV_DOCTAB_OFF", "the document tab",
           "exactly 1: a document link opens in its own tab, not the document tab"},
    Switch{"ZAV_DOCTAB_QUIET_OFF", "quiet while signing",
           "exactly 1: an F&G document link is never routed quietly during an e-signature"},
    Switch{"ZAV_DOCTAB4_OFF", "handed back",
           "exactly 1: the F&G document tab never hands FireLight addresses back"},
    Switch{"ZAV_CARRIER_HIDE", "moved out of sight",
           "legacy: parked tabs are hidden instead of moved out of sight"},
    Switch{"ZAV_LOGIN_STALE_S", "600",
           "seconds before an untouched sign-in form is fetched afresh"},
    Switch{"ZAV_SIM_ZOOM", "1.0",
           "the carrier-open simulation's zoom (trimmed, kept strictly between 0.2 and 5)"},
    Switch{"ZAV_THROTTLE_PROBE", "no probe",
           "any value: dock tabs carry the timer-throttling probe"},
    // Documents and input.
    Switch{"ZAV_DLPATHMAC_OFF", "the noted path",
           "exactly 1: a finished download without a path does not take the noted destination"},
    Switch{"ZAV_ESIGNNATIVE1_OFF", "on", "exactly 1: no trusted input for the e-signature open"},
    Switch{"ZAV_AGENTSIGNNATIVE1_OFF", "on", "exactly 1: no trusted input for the agent's sign"},
    Switch{"ZAV_MACFRONT1_OFF", "waits", "exactly 1: trusted input does not wait for the front"},
    Switch{"ZAV_MACCLICK52", "pid", "the trusted click's road: nsevent, cgwin or pid"},
    // Support.
    Switch{"ZAV_T8_DRIVE", "off", "exactly 1: the drive channel of the trigger folder is on"},
    // Test modes.
    Switch{"SIMULATE_EXCLUSIVE_CARRIER", "off",
           "exactly 1: every carrier's portal shares the label carrier_shared"},
    Switch{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "off",
           "a carrier id: that carrier's portal is labelled rogue_<id>"},
    Switch{"SIMULATE_POP_NET_IGNORES_ANSWER", "off",
           "exactly 1: a portal's pop is placed even when something moved since it asked"},
    Switch{"SIMULATE_CLOSE_DURING_BUILD", "off",
           "any value: another carrier's portal is closed 40 ms into a build"},
    Switch{"SIMULATE_COCKPIT_FIXED_BOX", "off",
           "exactly 1: the cockpit leaves 240 pixels beside it (at least 200 wide)"},
    Switch{"SIMULATE_CARRIER_OPEN", "off", "exactly 1: the carrier-open simulation runs at start"},
    Switch{"SIMULATE_CARRIER_OVERSHOOT", "off",
           "exactly 1: the carrier-open simulation overshoots its place"},
    Switch{"SIMULATE_DROPPED_POPUP", "off", "exactly 1: the cockpit has no new-window handler"},
    Switch{"SIMULATE_NO_DOWNLOAD", "off", "exactly 1: the cockpit has no download handler"},
    Switch{"SIMULATE_NO_COMPANION", "off", "exactly 1: the dock does not take WinFlex addresses"},
    Switch{"SIMULATE_FGREAD2_DEAD", "off",
           "1: the F&G companion tab is built without its download handler"},
    Switch{"SIMULATE_IMPORT_NO_SESSION", "off", "1: a PDF import finds no carrier cookies"},
};

}  // namespace

// The span points straight into the constant table, which lives as long as the program, so callers
// may keep it and the views inside it without copying. Rows come in the order written above,
// grouped by subject and not sorted, so a lookup by name has to scan. Comparing whole names does
// not find a member of the ZAV_CARRIER_HOME_<ID> family, because that row holds the pattern
// itself; it takes a comparison of the part before "<ID>".
std::span<const Switch> switches() { return kSwitches; }

}  // namespace base

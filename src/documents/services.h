#pragma once
// What the rest of the shell uses of the carrier documents: free file names,
// the on-demand screenshot, and the bodies of the documents' commands.

#include "cockpit_link/services.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace documents {

// A new file in `folder`, made here (mode 0600, never through a link) so no
// other caller is handed the same name: folder/name when free, else
// "stem (i).ext" for the first free i from 2 on. The extension starts at the
// last '.', unless that '.' is the first character. The name is cleaned first
// (clean_file_name) and kept within 244 bytes, the number always kept, so
// that WebKit's working name for a download into it ("<name>.wkdownload")
// still fits the file system's 255. The empty path when no file could be
// made there.
std::filesystem::path unique_in(const std::filesystem::path& folder, const std::string& name);

// The folders the shell's download handlers reserve files in (none made
// here): the user's Downloads folder and the document road's folder of the
// evidence folder. A start clears a dead run's leftovers only inside them.
std::vector<std::filesystem::path> download_folders();

// A PNG screenshot of the active carrier's dock webview, written to `path`
// or, without one, into the evidence folder's shots folder. Answers the path
// written or an error text.
fw::Result<std::filesystem::path> save_carrier_shot(fw::App& app, const std::string& label,
                                                    std::optional<std::filesystem::path> path);

// The clock probe a dock tab runs in its top frame while ZAV_THROTTLE_PROBE
// is set.
std::string clock_probe_script();

// The documents' rows of the cockpit link's background messages (the
// document roads and their status, the handed-over PDF, the signed copy)
// and their hand-offs, which the shell merges into the link's table once.
cockpit_link::DocumentMessages message_rows();

// The download handler of a dock webview of carrier `id`, whose display name
// is `name`.
fw::DownloadHandler dock_on_download(fw::App& app, std::string id, std::string name);
// Forgets the downloads the dock tab `label` asked for and whose end it was
// not told: once its view is closed, nobody will tell it. Their files stay.
void dock_tab_closed(fw::App& app, const std::string& label);

// A page probe report.
struct Probe {
  std::string kind;
  bool ok = false;
  std::string detail;
};
// The argument of probe_report: {kind, ok, detail} or [kind, ok, detail];
// else the reader's message.
fw::Result<Probe> read_probe(const fw::Json& value);

// The bodies of the documents' commands.
namespace command {
fw::Result<fw::Json> carrier_import_pdf(fw::App& app, const std::string& client);
fw::Result<fw::Json> carrier_import_peek(fw::App& app);
fw::Result<fw::Json> carrier_still(fw::App& app);
// `caller` as the bridge took it natively: only the road companion's own
// page reports move a document road.
fw::Result<fw::Json> probe_report(fw::App& app, const fw::Caller& caller, const Probe& probe);
}  // namespace command

}  // namespace documents

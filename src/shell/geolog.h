#pragma once
// The geometry log: one JSON line per layout in `geometry.log` in the
// application data folder, telling how the window and each of its webviews
// are placed and what the dock layout was given. Never read back; kept to
// two files of kGeometryLogBytes each (base/bounded_log.h), since a cockpit
// that places the dock as its layout moves writes hundreds of records a
// second. A record that cannot be written is lost.

#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <string_view>

namespace shell {

inline constexpr const char* kGeometryLog = "geometry.log";
inline constexpr std::uint64_t kGeometryLogBytes = std::uint64_t{8} << 20;
inline constexpr const char* kGeomMode = "0.1.8 tile+settle (no auto_resize)";

// The record for the application's `window` at `ts_ms` (main thread: it
// reads the window).
fw::Json geometry_record(fw::App& app, fw::Window& window, std::string_view why,
                         std::uint64_t ts_ms);

// Appends one record for `window`; nothing without an application data
// folder. Main thread. Never fails toward its caller.
void geolog(fw::App& app, fw::Window& window, std::string_view why);

// Appends a record already made (any thread), as one write.
void append_geometry_record(const fw::Json& record);

}  // namespace shell

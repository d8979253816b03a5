/*
 * Builds a JSON snapshot of the window, its webviews and the dock's state, and appends it as one
 * line to a size-bounded log. geolog does both steps at once, while append_geometry_record takes a
 * record built earlier, so that the window can be read on the main thread and the file written
 * from another. Both end in append_to, which swallows write failures. Sizes the window cannot give
 * become null in the record instead of stopping it.
 */
#include "shell/geolog.h"

#include "base/bounded_log.h"
#include "base/evlog.h"
#include "base/folders.h"
#include "base/identity.h"
#include "base/private_files.h"
#include "base/record_json.h"
#include "cockpit_link/services.h"
#include "dock/services.h"

#include <cmath>
#include <filesystem>
#include <map>

namespace shell {

namespace {

// Multiplied by 100, rounded half away from zero, divided by 100.
double rounded(double v) { return std::round(v * 100.0) / 100.0; }

std::int32_t to_phys_pos(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}
// A negative length becomes 0 before the cast, which would otherwise wrap it to a huge unsigned
// number.
std::uint32_t to_phys_len(double logical, double scale) {
  long v = std::lround(logical * scale);
  return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

fw::Json pair(const std::optional<fw::PhysicalSize>& s) {
  if (!s) return nullptr;
  return fw::Json::array({s->w, s->h});
}

}  // namespace

fw::Json geometry_record(fw::App& app, fw::Window& window, std::string_view why,
                         std::uint64_t ts_ms) {
  double scale = window.scale_factor().value_or(1.0);
  // The scale is a divisor further down, so zero, negative, NaN and infinite values are all
  // replaced by 1.0 here.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  std::optional<fw::PhysicalSize> outer, inner;
  if (auto o = window.outer_size()) outer = *o;
  if (auto i = window.inner_size()) inner = *i;

  // Addresses are keyed by dock id, not by webview label; the active id is kept too, because
  // turning a label into a dock id below needs it.
  std::map<std::string, std::string> urls;
  std::string active;
  {
    auto d = dock::dock_view(app);
    urls = std::move(d.urls);
    active = std::move(d.active);
  }

  const std::string cockpit_short = dock::pretty_url(cockpit_link::cockpit_url());
  fw::Json views = fw::Json::array();
  std::optional<fw::PhysicalSize> cockpit_size;
  for (const auto& view : window.webviews()) {
    fw::Json entry = fw::Json::object();
    entry["css_scale"] = dock::page_scale(app, view.get());
    entry["label"] = view->label();
    auto b = view->bounds();
    if (b) {
      const fw::PhysicalSize size{to_phys_len(b->w, scale), to_phys_len(b->h, scale)};
      entry["pos_phys"] = fw::Json::array({to_phys_pos(b->x, scale), to_phys_pos(b->y, scale)});
      entry["size_phys"] = pair(size);
      // The logical size is worked back from the rounded physical one, so it shows what whole
      // pixels amount to: a width of 100.3 at scale 1.5 is 150 pixels and is logged as 100.0.
      entry["size_logical"] = fw::Json::array({rounded(size.w / scale), rounded(size.h / scale)});
      if (view->label() == "cockpit") cockpit_size = size;
    } else {
      entry["pos_phys"] = nullptr;
      entry["size_phys"] = nullptr;
      entry["size_logical"] = nullptr;
    }
    fw::Json url = nullptr;
    if (view->label() == "cockpit") {
      url = cockpit_short;
    } else if (view->label().starts_with("carrier_")) {
      // A carrier view with no known address keeps a null url; so does a view that is neither the
      // cockpit nor a carrier.
      auto it = urls.find(dock::dock_id_for_label(view->label(), active));
      if (it != urls.end()) url = dock::pretty_url(it->second);
    }
    entry["url"] = url;
    views.push_back(std::move(entry));
  }

  fw::Json gap_w = nullptr, gap_h = nullptr;
  if (cockpit_size && inner) {
    // The subtraction is done in double so that a cockpit smaller than the window gives a negative
    // gap: 1180 against 1200 pixels at scale 2 is -10. Without a cockpit size or an inner size
    // both gaps stay null.
    gap_w = rounded((static_cast<double>(cockpit_size->w) - inner->w) / scale);
    gap_h = rounded((static_cast<double>(cockpit_size->h) - inner->h) / scale);
  }

  std::optional<fw::Rect> placement;
  bool visible = false;
  {
    auto d = dock::dock_view(app);
    placement = d.placement;
    visible = d.visible;
  }

  fw::Json rec = fw::Json::object();
  rec["app_version"] = base::kVersionCore;
  rec["applied_zoom"] = dock::load_saved_zoom();
  rec["cockpit_fill_gap_h_logical"] = gap_h;
  rec["cockpit_fill_gap_w_logical"] = gap_w;
  rec["dock_visible"] = visible;
  rec["event"] = std::string(why);
  rec["geom_mode"] = kGeomMode;
  rec["inner_logical"] =
      inner ? fw::Json::array({rounded(inner->w / scale), rounded(inner->h / scale)})
            : fw::Json(nullptr);
  rec["inner_phys"] = pair(inner);
  rec["outer_phys"] = pair(outer);
  rec["placement_asked"] = placement
                               ? fw::Json::array({rounded(placement->x), rounded(placement->y),
                                                  rounded(placement->w), rounded(placement->h)})
                               : fw::Json(nullptr);
  rec["placement_clamped"] = dock::last_place_clamped(app);
  // A missing placement means no rectangle was set, so the source reads "default-rect" and
  // placement_asked is null.
  rec["placement_source"] = placement ? "cockpit" : "default-rect";
  rec["placement_zoom"] = dock::placement_zoom(app);
  rec["scale_factor"] = scale;
  rec["titlebar_h"] = dock::kTitleStrip;
  rec["ts_ms"] = ts_ms;
  rec["webviews"] = std::move(views);
  return rec;
}

namespace {

// One write per record under the file's lock, so lines of concurrent calls
// (and of a second shell) never interleave. A record that cannot be written
// is lost without a word.
void append_to(const std::filesystem::path& dir, const fw::Json& record) noexcept {
  try {
    base::make_private_dirs(dir);
    std::string line = base::dump_record_json(record);
    // The line end is joined to the record before the append, so both go out in the same write.
    line += '\n';
    (void)base::append_bounded(dir / kGeometryLog, line, kGeometryLogBytes);
  } catch (...) {
  }
}

}  // namespace

void geolog(fw::App& app, fw::Window& window, std::string_view why) {
  // Without a data folder there is nowhere to write: the window is not asked.
  auto dir = base::app_data_dir();
  if (!dir) return;
  // append_to does not throw, so this guard is for building the record, which would otherwise pass
  // an exception to the caller.
  try {
    append_to(*dir, geometry_record(app, window, why, base::now_ms()));
  } catch (...) {
  }
}

void append_geometry_record(const fw::Json& record) {
  auto dir = base::app_data_dir();
  if (dir) append_to(*dir, record);
}

}  // namespace shell

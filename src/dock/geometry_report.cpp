// The geometry report of the window `main`.
#include "dock/geometry_report.h"

#include "context/config.h"
#include "context/hosts.h"
#include "context/semver.h"
#include "dock/labels.h"
#include "dock/layout.h"
#include "dock/registry.h"
#include "dock/services.h"
#include "dock/state.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace dock {
namespace {

// Halves away from zero; the added zero turns a rounded -0.3 into 0.0 rather
// than "-0.0" on the wire.
double rounded(double v) { return std::round(v) + 0.0; }

// Size objects {h, w}; null when the size could not be read.
fw::Json size_phys(const std::optional<PixelSize>& s) {
  if (!s) return nullptr;
  return {{"h", rounded(s->h)}, {"w", rounded(s->w)}};
}
fw::Json size_logical(const std::optional<PixelSize>& s, double scale) {
  if (!s) return nullptr;
  return {{"h", rounded(s->h / scale)}, {"w", rounded(s->w / scale)}};
}

// The configured version without its pre-release and build parts.
std::string version_core() {
  auto v = context::parse_semver(context::kVersion);
  if (!v) return context::kVersion;
  context::SemVer core;
  core.major = v->major;
  core.minor = v->minor;
  core.patch = v->patch;
  return core.to_string();
}

fw::Json address_for(std::string_view label, const GeometryAddresses& a) {
  if (label == "cockpit") return pretty_url(a.cockpit);
  if (!label.starts_with("carrier_")) return nullptr;
  // Dock.urls holds a portal under the bare carrier id, so every tab of a
  // carrier shows its portal's address.
  auto it = a.urls.find(dock_id_for_label(label, a.active));
  if (it == a.urls.end()) return nullptr;
  return pretty_url(it->second);
}

fw::Json webview_entry(const WebviewGeometry& v, double scale, const GeometryAddresses& a) {
  fw::Json e = fw::Json::object();
  e["label"] = v.label;
  e["pos_phys"] = nullptr;
  e["pos_logical"] = nullptr;
  if (v.pos) {
    const std::int64_t x = std::llround(v.pos->x);
    const std::int64_t y = std::llround(v.pos->y);
    e["pos_phys"] = {{"x", x}, {"y", y}};
    e["pos_logical"] = {{"x", rounded(double(x) / scale)}, {"y", rounded(double(y) / scale)}};
  }
  e["css_scale"] = v.css_scale;
  e["size_phys"] = size_phys(v.size);
  e["size_logical"] = size_logical(v.size, scale);
  e["url"] = address_for(v.label, a);
  return e;
}

bool usable_scale(double s) { return std::isfinite(s) && s > 0; }

}  // namespace

WindowGeometry read_geometry(fw::App& app, const fw::Window& window) {
  WindowGeometry g;
  if (auto s = window.scale_factor(); s && usable_scale(*s)) g.scale = *s;
  const double scale = g.scale.value_or(1.0);
  if (auto o = window.outer_size()) g.outer = PixelSize{double(o->w), double(o->h)};
  if (auto i = window.inner_size()) g.inner = PixelSize{double(i->w), double(i->h)};
  for (const auto& view : window.webviews()) {
    if (!view) continue;
    WebviewGeometry v{.label = view->label(), .css_scale = page_scale(app, view.get())};
    // The framework answers position and size in one read; a position that
    // is no number counts as unreadable, since it has no integer form.
    if (auto b = view->bounds()) {
      if (std::isfinite(b->x) && std::isfinite(b->y))
        v.pos = PixelPoint{b->x * scale, b->y * scale};
      v.size = PixelSize{b->w * scale, b->h * scale};
    }
    g.webviews.push_back(std::move(v));
  }
  return g;
}

fw::Json geometry_report(const WindowGeometry& g, const GeometryAddresses& a) {
  const double scale = g.scale && usable_scale(*g.scale) ? *g.scale : 1.0;
  fw::Json views = fw::Json::array();
  const WebviewGeometry* cockpit = nullptr;
  for (const auto& v : g.webviews) {
    views.push_back(webview_entry(v, scale, a));
    if (!cockpit && v.label == "cockpit") cockpit = &v;
  }
  fw::Json gap = nullptr;
  if (cockpit && cockpit->size && g.inner) gap = rounded((cockpit->size->w - g.inner->w) / scale);

  fw::Json r = fw::Json::object();
  r["app_version"] = version_core();
  r["cockpit_fill_gap_w_logical"] = gap;
  r["inner_size_logical"] = size_logical(g.inner, scale);
  r["inner_size_phys"] = size_phys(g.inner);
  r["outer_size_logical"] = size_logical(g.outer, scale);
  r["outer_size_phys"] = size_phys(g.outer);
  r["scale_factor"] = scale;
  r["titlebar_h_const"] = kTitleStrip;
  r["webviews"] = std::move(views);
  return r;
}

namespace command {

fw::Result<fw::Json> window_geometry(fw::App& app) {
  auto window = app.window("main");
  if (!window) return fw::Json{{"error", "no main window"}};
  WindowGeometry g = read_geometry(app, *window);
  GeometryAddresses a;
  {
    auto d = state(app).DOCK.lock();
    a.urls = d->urls;
    a.active = d->active;
  }
  a.cockpit = context::cockpit_url();
  return geometry_report(g, a);
}

}  // namespace command
}  // namespace dock

/*
 * Keeps the menu as one constant table that serves both directions: refresh_menu turns its rows
 * into the framework's nested items, and on_menu finds a chosen item's row by id and calls its
 * function. A new item therefore needs only a new row, with a unique id and next to the others of
 * its submenu. The actions themselves are mostly calls into the dock.
 */
#include "shell/menu.h"

#include "base/evlog.h"
#include "dock/services.h"

#include <array>

namespace shell {

namespace {

void actual_size(fw::App& app) {
  // The old zoom must be read before save_zoom overwrites it, or the log would show a step from
  // 1.0 to 1.0.
  const double from = dock::load_saved_zoom();
  base::evlog("zoom-step", fw::Json{{"source", "menu-or-keys"}, {"from", from}, {"to", 1.0}});
  dock::save_zoom(1.0);
  dock::apply_zoom_everywhere(app, 1.0);
}

// A plain function pointer lets the table be constexpr, so an action cannot capture anything and
// works only from the application it is given.
struct Row {
  std::string_view submenu;
  std::string_view id;
  std::string_view en;
  std::string_view es;
  std::string_view accelerator;
  void (*act)(fw::App&);
};

// The items in menu order; each submenu's rows are consecutive.
constexpr std::array<Row, 9> kRows{{
    {"Refresh", "zav-reload-cockpit", "Reload Console", "Recargar consola", "Ctrl+R",
     [](fw::App& a) { dock::reload_webview(a, "cockpit"); }},
    {"Refresh", "zav-reload-carrier", "Reload Carrier Portal", "Recargar portal de la aseguradora",
     "Ctrl+Shift+R", [](fw::App& a) { dock::reload_active_dock(a); }},
    {"Refresh", "zav-relaunch", "Restart Zav Helmora", "Reiniciar Zav Helmora", "Ctrl+Alt+R",
     [](fw::App& a) { a.restart(); }},
    {"Carrier", "zav-carrier-back", "Carrier Back", "Portal atrás", "Ctrl+[",
     [](fw::App& a) { dock::carrier_navigate(a, "back"); }},
    {"Carrier", "zav-carrier-forward", "Carrier Forward", "Portal adelante", "Ctrl+]",
     [](fw::App& a) { dock::carrier_navigate(a, "forward"); }},
    {"Carrier", "zav-carrier-home", "Carrier Home", "Inicio del portal", "Ctrl+Shift+H",
     [](fw::App& a) { dock::carrier_navigate(a, "home"); }},
    {"View", "zav-zoom-in", "Zoom In", "Acercar",
     "Ctrl+=", [](fw::App& a) { dock::step_zoom(a, +1, "menu-or-keys"); }},
    {"View", "zav-zoom-out", "Zoom Out", "Alejar", "Ctrl+-",
     [](fw::App& a) { dock::step_zoom(a, -1, "menu-or-keys"); }},
    {"View", "zav-zoom-reset", "Actual Size", "Tamaño real", "Ctrl+0", actual_size},
}};

}  // namespace

std::vector<fw::MenuItem> refresh_menu() {
  std::vector<fw::MenuItem> bar;
  for (const Row& row : kRows) {
    // A new submenu opens whenever the name differs from the last one added. A row placed away
    // from its group would therefore open a second submenu of the same name.
    if (bar.empty() || bar.back().label != row.submenu) {
      fw::MenuItem sub;
      sub.label = std::string(row.submenu);
      bar.push_back(std::move(sub));
    }
    fw::MenuItem item;
    item.id = std::string(row.id);
    // English, two blanks, a middle dot, two blanks, Spanish.
    item.label = std::string(row.en) + "  \u00B7  " + std::string(row.es);
    item.accelerator = std::string(row.accelerator);
    bar.back().children.push_back(std::move(item));
  }
  return bar;
}

void install_refresh_menu(fw::Window& window) {
  // The height given here is the same strip that the setup step leaves free above the cockpit
  // webview.
  auto installed = window.set_menu(refresh_menu(), dock::kTitleStrip);
  if (!installed) base::evlog("refresh-menu-error", fw::Json{{"error", installed.error()}});
}

void on_menu(fw::App& app, const std::string& id) {
  // The first row with the id wins; an id that is not in the table does nothing.
  for (const Row& row : kRows)
    if (row.id == id) return row.act(app);
}

}  // namespace shell

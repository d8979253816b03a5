#include "shell/window_events.h"

#include "dock/services.h"
#include "shell/geolog.h"

#include <cmath>

namespace shell {

namespace {

// A scale that is not a positive finite number would turn the layout into
// nonsense; such an event is laid out at 1.0 instead.
double usable(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

}  // namespace

void on_window_event(fw::App& app, fw::Window& window, const fw::WindowEvent& event) {
  using Kind = fw::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized: {
      const double scale = usable(window.scale_factor().value_or(1.0));
      dock::tile(app, window, event.size.w / scale, event.size.h / scale);
      geolog(app, window, "resized");
      return;
    }
    case Kind::ScaleFactorChanged: {
      const double scale = usable(event.scale);
      dock::tile(app, window, event.size.w / scale, event.size.h / scale);
      geolog(app, window, "scale-changed");
      return;
    }
    case Kind::TextScaleChanged: {
      // The cockpit's rectangle is in its CSS pixels, which the engine has
      // just scaled anew.
      const double scale = usable(window.scale_factor().value_or(1.0));
      dock::tile(app, window, event.size.w / scale, event.size.h / scale);
      geolog(app, window, "text-scale-changed");
      return;
    }
    default:
      return;
  }
}

}  // namespace shell

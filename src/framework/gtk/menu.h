#pragma once
// The window menu: a GtkMenuBar built from MenuItems, with accelerators.

#include "framework/platform.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::gtk {

struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// "Ctrl+Shift+R", "Ctrl+=", "Ctrl+-", "Ctrl++", "Alt+F4" → GTK's form
// ("<Control><Shift>r", "<Control>equal" …). An unknown modifier or key is an
// error naming the text.
Result<std::string> gtk_accelerator_text(std::string_view text);
Result<Accelerator> parse_accelerator(std::string_view text);

// Builds the bar; `activate(id)` runs on the main thread when an item (by
// click or accelerator) is chosen. Accelerators go into `accel`. Every
// accelerator is checked before anything is built.
Result<GtkWidget*> build_menu_bar(const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                                  std::function<void(const std::string& id)> activate);

}  // namespace fw::gtk

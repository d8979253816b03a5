/*
 * Builds a GTK menu bar from a tree of MenuItem, and turns accelerator texts into the key and
 * modifiers GTK binds. build_menu_bar checks the accelerators of the whole tree before it makes
 * any widget, so a bad text leaves nothing half built. Parsing takes two steps: "Ctrl+Shift+S" is
 * rewritten in GTK's own form, "<Control><Shift>s", which gtk_accelerator_parse then reads. The
 * items of one bar share a single callback, which receives the id of the item activated.
 */
#include "framework/gtk/menu.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"

#include <memory>

namespace fw::gtk {
namespace {

using ActivateFn = std::function<void(const std::string&)>;

// Belongs to the signal connection, whose destroy notify deletes it; the callback itself lives
// until the last item holding it is gone.
struct Activation {
  std::shared_ptr<ActivateFn> fn;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) noexcept {
  guarded("menu activate", [&] {
    auto* a = static_cast<Activation*>(data);
    (*a->fn)(a->id);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

// The one character `key` is, read as UTF-8; nothing for more or less, or
// for bytes that are no UTF-8.
std::optional<gunichar> single_character(std::string_view key) {
  if (key.empty() || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
    return std::nullopt;
  // Safe to step only after the validation above, since g_utf8_next_char trusts the lead byte. For
  // "F5" it stops after one of two bytes, so the text is no single character.
  const char* next = g_utf8_next_char(key.data());
  if (next != key.data() + key.size()) return std::nullopt;
  return g_utf8_get_char(key.data());
}

// The GTK key name of the last part of an accelerator text.
std::optional<std::string> key_name(std::string_view key) {
  if (auto c = single_character(key)) {
    // Lower case makes "S" and "s" the same key; Shift counts only when named as a modifier.
    guint keyval = gdk_unicode_to_keyval(g_unichar_tolower(*c));
    const char* name = gdk_keyval_name(keyval);
    // A character without a keysym of its own comes back as its code point with 0x01000000 added:
    // U+1F600 gives 0x0101F600.
    if (!name || (keyval & 0x01000000)) return std::nullopt;  // no named keysym
    return std::string(name);
  }
  std::string k(key);
  static const std::pair<const char*, const char*> kAliases[] = {
      {"plus", "plus"},      {"minus", "minus"},
      {"equal", "equal"},    {"esc", "Escape"},
      {"escape", "Escape"},  {"enter", "Return"},
      {"return", "Return"},  {"space", "space"},
      {"tab", "Tab"},        {"backspace", "BackSpace"},
      {"delete", "Delete"},  {"del", "Delete"},
      {"up", "Up"},          {"down", "Down"},
      {"left", "Left"},      {"right", "Right"},
      {"home", "Home"},      {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
  };
  for (const auto& [alias, name] : kAliases)
    if (iequals(k, alias)) return std::string(name);
  // Unlike the aliases, GDK's names are matched with their case: "F5" is found, "f5" is not.
  if (gdk_keyval_from_name(k.c_str()) != GDK_KEY_VoidSymbol) return k;  // F5, Insert …
  return std::nullopt;
}

bool check_accelerators(const std::vector<MenuItem>& items, std::string& bad) {
  for (const auto& it : items) {
    if (!it.accelerator.empty() && !parse_accelerator(it.accelerator)) {
      bad = it.accelerator;
      return false;
    }
    if (!check_accelerators(it.children, bad)) return false;
  }
  return true;
}

void append_items(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                  const std::shared_ptr<ActivateFn>& fn) {
  for (const auto& it : items) {
    GtkWidget* item = it.separator ? gtk_separator_menu_item_new()
                                   : gtk_menu_item_new_with_label(it.label.c_str());
    // An item with children only opens its submenu: it gets no activate handler, so its id never
    // reaches the callback.
    if (!it.separator && !it.children.empty()) {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      append_items(GTK_MENU_SHELL(sub), it.children, accel, fn);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else if (!it.separator) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate),
          std::make_unique<Activation>(Activation{fn, it.id}).release(),
          [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
      if (!it.accelerator.empty())
        if (auto a = parse_accelerator(it.accelerator))
          gtk_widget_add_accelerator(item, "activate", accel, a->key, a->mods, GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace

Result<std::string> gtk_accelerator_text(std::string_view text) {
  std::string_view rest = trim(text);
  if (rest.empty()) return err("empty accelerator");
  // The key is what follows the last '+', except that a trailing "++" (or a
  // lone "+") names the plus key itself.
  std::string_view key;
  std::string_view mods;
  if (rest == "+") {
    key = "+";
  } else if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
    // "Ctrl++" gives the key "+" and the modifiers "Ctrl"; splitting at the last '+' would leave
    // the key empty.
    key = "+";
    mods = rest.substr(0, rest.size() - 2);
  } else {
    auto plus = rest.rfind('+');
    key = plus == std::string_view::npos ? rest : rest.substr(plus + 1);
    mods = plus == std::string_view::npos ? std::string_view() : rest.substr(0, plus);
  }
  key = trim(key);
  // Reached by a text such as "Ctrl+", where nothing follows the last '+'.
  if (key.empty()) return err("bad accelerator: " + std::string(text));

  std::string out;
  while (!mods.empty()) {
    auto plus = mods.find('+');
    // Takes modifiers from the left: "Ctrl+Shift" yields "Ctrl", then "Shift". Without a further
    // '+', substr takes all that is left and the next line empties mods, which ends the loop.
    std::string_view m = trim(mods.substr(0, plus));
    mods = plus == std::string_view::npos ? std::string_view() : mods.substr(plus + 1);
    if (iequals(m, "ctrl") || iequals(m, "control") || iequals(m, "cmdorctrl") ||
        iequals(m, "commandorcontrol"))
      out += "<Control>";
    else if (iequals(m, "shift"))
      out += "<Shift>";
    else if (iequals(m, "alt") || iequals(m, "option"))
      out += "<Alt>";
    else if (iequals(m, "super") || iequals(m, "meta") || iequals(m, "cmd") ||
             iequals(m, "command"))
      out += "<Super>";
    else
      return err("bad accelerator: " + std::string(text));
  }
  auto name = key_name(key);
  if (!name) return err("bad accelerator: " + std::string(text));
  return out + *name;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto gtk_text = gtk_accelerator_text(text);
  if (!gtk_text) return err(gtk_text.error());
  Accelerator a;
  gtk_accelerator_parse(gtk_text->c_str(), &a.key, &a.mods);
  // gtk_accelerator_parse has no error result; it reports failure by setting the key to 0.
  if (a.key == 0) return err("bad accelerator: " + std::string(text));
  return a;
}

Result<GtkWidget*> build_menu_bar(const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                                  std::function<void(const std::string& id)> activate) {
  std::string bad;
  if (!check_accelerators(items, bad)) return err("bad accelerator: " + bad);
  auto fn = std::make_shared<ActivateFn>(std::move(activate));
  // The new bar has a floating reference, which the container it is added to takes over.
  GtkWidget* bar = gtk_menu_bar_new();
  append_items(GTK_MENU_SHELL(bar), items, accel, fn);
  return bar;
}

}  // namespace fw::gtk

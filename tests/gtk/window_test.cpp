// Windows: geometry in physical pixels, events, closing, the menu bar and its
// accelerators.

#include "fixture.h"

#include "framework/gtk/menu.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace fw::gtk::test {
namespace {

// Ctrl+<key> as real input through the X server (XTest), over `window`.
void press_ctrl(GtkWidget* window, KeySym key) {
  // XTest events enter at the X server and reach whichever window has the keyboard focus. `window`
  // supplies the display and the place for the pointer, so the caller must set the focus first.
  Display* d = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  XTestFakeMotionEvent(d, -1, x + 50, y + 100, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, 0);
  // Control goes down before the key and comes up after it, so the server reports the key with
  // Control held. Without the last release Control would stay down for later input.
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, 0);
  // Xlib buffers requests, and the flush sends them. It does not wait for the events to be
  // handled, so a caller has to run the main loop until the effect shows.
  XFlush(d);
}

// Both helpers read `window_events_`, which keeps growing until a test clears it. A test that
// cares about the events of one action clears the log just before it.
class WindowTest : public GtkTest {
 protected:
  // Keeps the order of arrival and any repeats, so a test can compare the result with an exact
  // sequence.
  std::vector<WindowEvent::Kind> kinds_of(const std::string& label) const {
    std::vector<WindowEvent::Kind> out;
    for (const auto& [l, ev] : window_events_)
      if (l == label) out.push_back(ev.kind);
    return out;
  }
  bool saw(const std::string& label, WindowEvent::Kind k) const {
    for (auto kind : kinds_of(label))
      if (kind == k) return true;
    return false;
  }
};

// Checks the two readings of an accelerator text against each other: the GTK string and the parsed
// key with its modifiers. Letters come out in lower case, so "Ctrl+É" and "Ctrl+é" give the same
// key, and in "Ctrl++" the second plus is the key itself.
TEST(Accelerators, TextsMapToGtkAccelerators) {
  struct Case {
    const char* text;
    const char* gtk;
  };
  const Case ok[] = {
      {"Ctrl+=", "<Control>equal"},
      {"Ctrl+-", "<Control>minus"},
      {"Ctrl+0", "<Control>0"},
      {"Ctrl+Shift+R", "<Control><Shift>r"},
      {"Ctrl++", "<Control>plus"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl+Q", "<Control>q"},
      {"ctrl+shift+i", "<Control><Shift>i"},
      // The key is one character, however many bytes its UTF-8 takes.
      {"Ctrl+é", "<Control>eacute"},
      {"Ctrl+É", "<Control>eacute"},
      {"Alt+ß", "<Alt>ssharp"},
      {"Ctrl+ж", "<Control>Cyrillic_zhe"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto t = gtk_accelerator_text(c.text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, c.gtk);
    EXPECT_TRUE(parse_accelerator(c.text));
  }
  // A byte that is no UTF-8 on its own ("\xE9", é in Latin-1) names no key.
  for (const char* bad :
       {"", "Ctrl+", "Hyper+X", "Ctrl+NoSuchKey", "Ctrl+Shift+", "Ctrl+\xE9", "Ctrl+\xC3"}) {
    // "\xC3" is the first byte of a two-byte UTF-8 character with the second one cut off, so it
    // must be refused like a lone Latin-1 byte.
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_accelerator(bad));
  }
  auto eq = parse_accelerator("Ctrl+=");
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->key, static_cast<guint>(GDK_KEY_equal));
  EXPECT_EQ(eq->mods, GDK_CONTROL_MASK);
}

TEST_F(WindowTest, GeometryIsPhysicalAndEventsFollowChanges) {
  start();
  WindowOptions o;
  o.label = "main";
  o.title = "Zav";
  o.width = 640;
  o.height = 480;
  o.min_width = 300;
  o.min_height = 200;
  auto made = app_->create_window(o);
  ASSERT_TRUE(made) << made.error();
  auto w = *made;
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEvent::Kind::Resized); }));
  // A failed call turns into 0 here and stops the test at the next line, before the scale is used
  // in any expected size.
  double scale = w->scale_factor().value_or(0);
  ASSERT_GE(scale, 1.0);
  // Sizes are set in logical units and read back in physical pixels: at scale 2, px(640) is 1280.
  // The cast drops any fraction.
  auto px = [&](double logical) { return static_cast<uint32_t>(logical * scale); };
  EXPECT_EQ(w->inner_size().value_or({}), (PhysicalSize{px(640), px(480)}));
  EXPECT_EQ(w->title().value_or(""), "Zav");
  EXPECT_EQ(w->is_visible().value_or(false), true);

  window_events_.clear();
  ASSERT_TRUE(w->set_inner_size(700, 500));
  // Waits for the exact size and not just for a Resized event, since an event with another size
  // may come first.
  ASSERT_TRUE(wait_until([&] {
    for (auto& [l, ev] : window_events_)
      if (ev.kind == WindowEvent::Kind::Resized && ev.size == PhysicalSize{px(700), px(500)})
        return true;
    return false;
  }));
  EXPECT_EQ(w->inner_size().value_or({}), (PhysicalSize{px(700), px(500)}));
  // The minimum size holds.
  ASSERT_TRUE(w->set_inner_size(100, 100));
  // The call succeeds though the size asked for is below the minimum, and the final size is not
  // known beforehand, so the loop runs for a fixed time and the checks are lower bounds.
  pump_for(300ms);
  auto small = w->inner_size().value_or({});
  EXPECT_GE(small.w, px(300));
  EXPECT_GE(small.h, px(200));

  ASSERT_TRUE(w->set_outer_position(40, 60));
  // The move is asked for in logical units too: at scale 2, (40, 60) must read back as (80, 120).
  ASSERT_TRUE(wait_until([&] {
    return w->outer_position().value_or({}) ==
           PhysicalPosition{int32_t(40 * scale), int32_t(60 * scale)};
  }));
  EXPECT_TRUE(saw("main", WindowEvent::Kind::Moved));

  auto monitor = w->current_monitor();
  // Two layers are checked in turn: the call can fail, and a call that succeeds can still hold no
  // monitor.
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(monitor->has_value());
  EXPECT_EQ((*monitor)->scale, scale);
  EXPECT_GE((*monitor)->size.w, px(700));  // the test screen is larger than the window

  ASSERT_TRUE(w->set_title("Renamed"));
  EXPECT_EQ(w->title().value_or(""), "Renamed");
  ASSERT_TRUE(w->hide());
  // The fallback is the opposite of the expected value, so a failed call fails the check instead
  // of passing as hidden.
  EXPECT_EQ(w->is_visible().value_or(true), false);
  ASSERT_TRUE(w->show());
  EXPECT_EQ(w->is_visible().value_or(false), true);
  EXPECT_FALSE(w->set_inner_size(-1, 10));
  EXPECT_FALSE(w->set_outer_position(NAN, 0));
}

TEST_F(WindowTest, CloseRequestsThenDestroysAndMainEndsTheApp) {
  start();
  auto side = window("side", 300, 200);
  auto main = window("main", 300, 200);
  auto v = view(*side, "inside", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));

  // Drops the events from opening the windows, so the comparison below sees just what the close
  // produced.
  window_events_.clear();
  ASSERT_TRUE(side->close());
  ASSERT_TRUE(wait_until([&] { return side->closed(); }));
  EXPECT_EQ(kinds_of("side"), (std::vector<WindowEvent::Kind>{WindowEvent::Kind::CloseRequested,
                                                              WindowEvent::Kind::Destroyed}));
  // The app no longer finds the window by its label, while the test's own handle can still be
  // asked about its state.
  EXPECT_EQ(app_->window("side"), nullptr);
  // Its webviews went with it.
  EXPECT_TRUE(v->closed());
  EXPECT_EQ(app_->webview("inside"), nullptr);
  EXPECT_FALSE(side->add_webview(WebviewOptions{"late"}));
  // Closing a side window leaves the app running; the close of "main" below is what requests the
  // exit, with code 0.
  EXPECT_FALSE(app_->exit_requested());

  ASSERT_TRUE(main->close());
  ASSERT_TRUE(wait_until([&] { return main->closed(); }));
  EXPECT_TRUE(app_->exit_requested());
  EXPECT_EQ(app_->exit_code(), 0);

  EXPECT_FALSE(app_->create_window(WindowOptions{}));  // no label
}

TEST_F(WindowTest, AClosedWindowAndItsWebviewsAnswerTheirClosedTextsAtOnce) {
  start();
  auto side = window("side", 300, 200);
  auto v = view(*side, "inside", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(side->close());
  // There is no wait here: both must be closed by the time close() returns.
  ASSERT_TRUE(side->closed() && v->closed());

  // Turns any result type into text. A call that wrongly succeeds shows up as "(succeeded)" and
  // fails the comparison with the closed text.
  auto fails = [](const auto& r) { return r ? std::string("(succeeded)") : r.error(); };
  const std::pair<const char*, std::function<std::string()>> window_calls[] = {
      {"inner_size", [&] { return fails(side->inner_size()); }},
      {"outer_size", [&] { return fails(side->outer_size()); }},
      {"scale_factor", [&] { return fails(side->scale_factor()); }},
      {"set_title", [&] { return fails(side->set_title("t")); }},
      {"show", [&] { return fails(side->show()); }},
      {"toggle_maximize", [&] { return fails(side->toggle_maximize()); }},
      {"set_menu", [&] { return fails(side->set_menu({{.id = "a", .label = "A"}}, 20)); }},
      {"add_webview", [&] { return fails(side->add_webview({.label = "late"})); }},
      {"close", [&] { return fails(side->close()); }},
  };
  for (const auto& [name, call] : window_calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), "window side is closed");
  }
  // The refused add_webview must leave nothing behind, neither in the window's list nor under its
  // label in the app.
  EXPECT_TRUE(side->webviews().empty());
  EXPECT_EQ(app_->webview("late"), nullptr);

  // Each answer of a closed view comes inside the call, never from WebKit.
  std::vector<std::string> answers;
  // One callback serves the four asynchronous calls and appends each answer to `answers`, which
  // must therefore outlive them.
  auto keep = [&answers, fails](const auto& r) { answers.push_back(fails(r)); };
  const std::pair<const char*, std::function<std::string()>> view_calls[] = {
      {"load", [&] { return fails(v->load(local_url("index.html"))); }},
      {"eval", [&] { return fails(v->eval("1")); }},
      {"set_zoom", [&] { return fails(v->set_zoom(2)); }},
      {"set_bounds",
       [&] {
         return fails(v->set_bounds({0, 0, 10, 10}));
       }},
      {"script_windows", [&] { return fails(v->script_windows()); }},
      {"focus", [&] { return fails(v->focus()); }},
      {"eval_with_result",
       [&] {
         v->eval_with_result("1", keep);
         return answers.empty() ? "(not at once)" : answers.back();
       }},
      {"eval_in_shell_world",
       [&] {
         v->eval_in_shell_world("1", keep);
         // The count needed grows by one with each callback row: this is the second, so fewer than
         // 2 answers means its own has not come yet. Moving or adding such a row means changing
         // these numbers.
         return answers.size() < 2 ? "(not at once)" : answers.back();
       }},
      {"snapshot",
       [&] {
         v->snapshot(ImageFormat::Png, keep);
         return answers.size() < 3 ? "(not at once)" : answers.back();
       }},
      {"print_pdf",
       [&] {
         v->print_pdf(keep);
         return answers.size() < 4 ? "(not at once)" : answers.back();
       }},
  };
  for (const auto& [name, call] : view_calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), "webview inside is closed");
  }
  // These getters return plain values with no room for an error, so a closed view gives neutral
  // ones.
  EXPECT_EQ(v->url(), "");
  EXPECT_FALSE(v->visible());
  EXPECT_EQ(v->zoom(), 1.0);
  // Four calls took a callback, so a total of four shows that none of them was answered twice.
  EXPECT_EQ(answers.size(), 4u);
}

TEST_F(WindowTest, ClosingFromInsideCallbacksIsSafe) {
  AppSpec spec = base_spec();
  // The fixture's handler is kept and called from the new one; without it `window_events_` would
  // stay empty.
  auto record = spec.window_events;
  // The handler answers a close request by closing, as a shell might.
  spec.window_events = [record](App& app, Window& w, const WindowEvent& ev) {
    // Recording comes before the nested close, so CloseRequested is logged ahead of anything that
    // close sends.
    record(app, w, ev);
    if (ev.kind == WindowEvent::Kind::CloseRequested) {
      // The nested close reports success, and the exact list below shows that it raises no second
      // CloseRequested.
      EXPECT_TRUE(w.close());
    }
  };
  start(std::move(spec));
  auto side = window("side", 300, 200);
  window_events_.clear();
  ASSERT_TRUE(side->close());
  EXPECT_EQ(kinds_of("side"), (std::vector<WindowEvent::Kind>{WindowEvent::Kind::CloseRequested,
                                                              WindowEvent::Kind::Destroyed}));

  // A webview's own callback closes the window holding it.
  auto host = window("host", 300, 200);
  bool closed_it = false;
  WebviewOptions o;
  o.label = "inner";
  o.url = local_url("index.html");
  o.bounds = {0, 0, 300, 200};
  o.on_page_load = [&](Webview&, const PageLoadEvent& ev) {
    // The callback can run for several stages of a load; the flag makes sure the close happens
    // once, at the finished stage.
    if (ev.stage != PageLoadStage::Finished || closed_it) return;
    closed_it = true;
    if (auto w = app_->window("host")) {
      EXPECT_TRUE(w->close());
    }
  };
  auto v = view(*host, o);
  ASSERT_TRUE(wait_until([&] { return closed_it; }));
  EXPECT_TRUE(host->closed());
  EXPECT_TRUE(v->closed());
  // Gives work left over from the close time to run while the test still holds the closed window
  // and view.
  pump_for(300ms);
  // Both labels are free again.
  auto again = window("host", 300, 200);
  ASSERT_NE(again, nullptr);
  auto v2 = view(*again, "inner", local_url("index.html"));
  EXPECT_TRUE(wait_loaded(*v2));
}

TEST_F(WindowTest, MenuItemsAndAcceleratorsReachTheMenuHandler) {
  start();
  auto w = window("main", 600, 400);
  std::vector<MenuItem> menu = {
      {"",
       "View",
       "",
       false,
       {{"zoom-in", "Zoom In", "Ctrl+=", false, {}},
        {"zoom-out", "Zoom Out", "Ctrl+-", false, {}},
        {"", "", "", true, {}},
        {"reload", "Reload", "Ctrl+Shift+R", false, {}}}},
      {"", "Help", "", false, {{"about", "About", "", false, {}}}},
  };
  ASSERT_TRUE(w->set_menu(menu, 28));
  GtkWidget* gw = native_window(*w);
  ASSERT_NE(gw, nullptr);
  pump_for(100ms);

  // Activates the accelerator directly, with no key event, and returns whether something handled
  // it. This tests the bindings apart from focus and real input.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_equal, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_minus, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_r,
                                        GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  // The modifiers must match in full: R is bound with Shift, so Ctrl+R alone finds nothing and
  // adds no pick to the list below.
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_r, GDK_CONTROL_MASK));
  EXPECT_EQ(menu_picks_, (std::vector<std::string>{"zoom-in", "zoom-out", "reload"}));

  // The bar sits in the strip at the top and spans the window.
  GtkWidget* layout = gtk_bin_get_child(GTK_BIN(gw));
  ASSERT_TRUE(GTK_IS_LAYOUT(layout));
  GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
  // The menu bar is the sole child at this point because no webview has been added yet.
  ASSERT_EQ(g_list_length(children), 1u);
  GtkWidget* bar = GTK_WIDGET(children->data);
  // Frees the list but not the widgets in it, so `bar` stays valid.
  g_list_free(children);
  EXPECT_TRUE(GTK_IS_MENU_BAR(bar));
  // The allocation is set in a layout pass of the main loop, hence the wait. The height is a lower
  // bound, as the theme may make the bar taller than the strip.
  EXPECT_TRUE(wait_until([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(bar, &a);
    return a.x == 0 && a.y == 0 && a.width == 600 && a.height >= 28;
  }));

  // A real key press through the X server, while a webview has the focus.
  auto v = view(*w, "cockpit", local_url("index.html"), {0, 28, 600, 372});
  ASSERT_TRUE(wait_loaded(*v));
  // The window takes the focus first, then the view inside it, and the loop runs so that both take
  // effect before the key is sent.
  ASSERT_TRUE(w->set_focus());
  ASSERT_TRUE(v->focus());
  pump_for(200ms);
  ASSERT_TRUE(gtk_widget_has_focus(GTK_WIDGET(native_view(*v))));
  menu_picks_.clear();
  press_ctrl(gw, XK_equal);
  EXPECT_TRUE(wait_until([&] { return menu_picks_ == std::vector<std::string>{"zoom-in"}; }, 5s));

  // A new menu replaces the old one and its accelerators; a bad one changes nothing.
  menu_picks_.clear();
  ASSERT_TRUE(w->set_menu({{"", "File", "", false, {{"quit", "Quit", "Ctrl+Q", false, {}}}}}, 28));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_equal, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_q, GDK_CONTROL_MASK));
  auto bad = w->set_menu({{"x", "X", "Ctrl+Nope", false, {}}}, 28);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("Ctrl+Nope"), std::string::npos);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gw), GDK_KEY_q, GDK_CONTROL_MASK));
  // One "quit" comes from before the refused menu and one from after it, which shows that the
  // earlier menu and its accelerator still work.
  EXPECT_EQ(menu_picks_, (std::vector<std::string>{"quit", "quit"}));
}

}  // namespace
}  // namespace fw::gtk::test

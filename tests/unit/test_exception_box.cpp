// The one box the program shows: titled with the exception's description,
// and ShowExceptionBox returns once it is dismissed; the entry's guard shows
// it for an exception that escapes and still returns 0.
#include <gtest/gtest.h>
// GTK and Xlib after the test framework (their macros clash with its names).
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "ExceptionBox.h"
#include "GRef.h"
#include "WindowLayer.h"

namespace {

// The top-level window whose WM_NAME is title, from another connection.
Window FindByName(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == title) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST(ExceptionBoxTest, ShowsTheDescriptionAsTitleUntilDismissed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  // Other tests show boxes on the same display at the same time: this one is
  // told apart by its title.
  const std::string title = "vector::_M_range_check in " + std::to_string(getpid());
  std::atomic<bool> sawBox{false};
  std::thread dismisser([&] {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window box = 0;
    for (int i = 0; i < 6000 && box == 0; ++i) {
      box = FindByName(display, title.c_str());
      if (box == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (box != 0) {
      sawBox = true;
      // What the window manager sends when the user closes the box.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = box;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, box, False, NoEventMask, &event);
      XFlush(display);
    }
    XCloseDisplay(display);
  });
  ShowExceptionBox(title.c_str());  // returns only once dismissed
  dismisser.join();
  EXPECT_TRUE(sawBox);
}

// What the box shows, read from inside the process while it is up; then
// its OK button is pressed.
struct SeenBox {
  bool found = false;
  std::string title;
  std::string text;
  int buttons = 0;
  bool okIsTheButton = false;
};

gboolean InspectAndPressOk(gpointer data) {
  auto* seen = static_cast<SeenBox*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* box = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      box = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  if (box == nullptr) return G_SOURCE_CONTINUE;
  seen->found = true;
  seen->title = gtk_window_get_title(GTK_WINDOW(box)) ? gtk_window_get_title(GTK_WINDOW(box)) : "";
  GCharPtr text;
  g_object_get(box, "text", text.outPtr(), nullptr);
  seen->text = text ? text.get() : "";
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (ok != nullptr) {
    GList* row = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
    for (GList* it = row; it != nullptr; it = it->next) {
      if (GTK_IS_BUTTON(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        ++seen->buttons;
      }
    }
    g_list_free(row);
    seen->okIsTheButton = seen->buttons == 1;
    gtk_button_clicked(GTK_BUTTON(ok));
  } else {
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_REMOVE;
}

TEST(ExceptionBoxTest, AnEscapingExceptionShowsCExceptionWithOneOkAndTheCodeIsZero) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  struct {
    const char* what;
    std::function<void()> thrower;
  } cases[] = {
      {"vector::_M_range_check", [] { throw std::out_of_range("vector::_M_range_check"); }},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeenBox seen;
    const guint poll = g_timeout_add(10, InspectAndPressOk, &seen);
    bool ran = false;
    const int code = RunShowingExceptions([&]() -> int {
      ran = true;
      c.thrower();
      return 7;  // never reached
    });
    if (!seen.found) g_source_remove(poll);
    EXPECT_TRUE(ran);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(seen.found) << "no box";
    EXPECT_EQ(seen.title, c.what);
    EXPECT_EQ(seen.text, "CException");
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okIsTheButton);
  }
}

TEST(ExceptionBoxTest, WithoutAnExceptionTheBodysCodeStandsAndNoBoxShows) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  for (int expected : {0, 1, 3}) {
    SeenBox seen;
    EXPECT_EQ(RunShowingExceptions([&] { return expected; }), expected);
    InspectAndPressOk(&seen);
    EXPECT_FALSE(seen.found);
  }
}

}  // namespace

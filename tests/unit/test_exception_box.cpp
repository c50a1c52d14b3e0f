// The one box the program shows: titled with the exception's description,
// and ShowExceptionBox returns once it is dismissed.
#include <gtest/gtest.h>
// GTK and Xlib after the test framework (their macros clash with its names).
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ExceptionBox.h"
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
  std::atomic<bool> sawBox{false};
  std::thread dismisser([&] {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window box = 0;
    for (int i = 0; i < 500 && box == 0; ++i) {
      box = FindByName(display, "vector::_M_range_check");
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
  ShowExceptionBox("vector::_M_range_check");  // returns only once dismissed
  dismisser.join();
  EXPECT_TRUE(sawBox);
}

}  // namespace

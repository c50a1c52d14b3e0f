// The X window that carries a browser's title inside its parent's: one of
// its own that GTK neither draws through nor takes input from.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// Xlib after the test framework and GTK.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GdkWindows.h"

namespace {

std::string Utf8Property(Display* d, Window window, Atom name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(d, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 8 && type == XInternAtom(d, "UTF8_STRING", False)) {
      value.assign(reinterpret_cast<char*>(data), items);
    }
    XFree(data);
  }
  return value;
}

std::vector<Window> Children(Display* d, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  if (XQueryTree(d, window, &root, &parent, &children, &count) != 0) {
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  return result;
}

class NamedChildWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      GTEST_SKIP() << "no X display";
    }
    top_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_size_request(top_, 300, 200);
    gtk_widget_realize(top_);
    window_ = gtk_widget_get_window(top_);
    display_ = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window_));
  }
  void TearDown() override {
    if (top_ != nullptr) gtk_widget_destroy(top_);
  }

  GtkWidget* top_ = nullptr;
  GdkWindow* window_ = nullptr;
  Display* display_ = nullptr;
};

TEST_F(NamedChildWindowTest, AnUnmappedInputOnlyChildWithTheNameAndSizeGiven) {
  const Window parent = gdk_x11_window_get_xid(window_);
  const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
  const std::string parentName = Utf8Property(display_, parent, netName);
  const auto isChild = [&](Window window) {
    const std::vector<Window> children = Children(display_, parent);
    return std::find(children.begin(), children.end(), window) != children.end();
  };
  Window id = 0;
  {
    xwin::NamedChildWindow child(window_, 300, 200);
    id = child.id();
    child.SetName("Caf\xc3\xa9 \xe2\x9c\x93");
    child.Resize(120, 80);
    XSync(display_, False);
    EXPECT_TRUE(isChild(id));
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, id, &attributes), 0);
    EXPECT_EQ(attributes.c_class, InputOnly);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 120);
    EXPECT_EQ(attributes.height, 80);
    EXPECT_EQ(Utf8Property(display_, id, netName), "Caf\xc3\xa9 \xe2\x9c\x93");
    EXPECT_EQ(Utf8Property(display_, id, XA_WM_NAME), "Caf\xc3\xa9 \xe2\x9c\x93");
    // The top-level's own name is GTK's business.
    EXPECT_EQ(Utf8Property(display_, parent, netName), parentName);
  }
  XSync(display_, False);
  EXPECT_FALSE(isChild(id));
}

// X takes the child along with its parent; what is left of it then goes
// without an X error (GDK ends the process on one it was not told of).
TEST_F(NamedChildWindowTest, OutlivingItsParentIsHarmless) {
  auto child = std::make_unique<xwin::NamedChildWindow>(window_, 10, 10);
  gtk_widget_destroy(top_);
  top_ = nullptr;
  child->SetName("late");
  child->Resize(20, 20);
  child.reset();
  gdk_display_sync(gdk_display_get_default());
  SUCCEED();
}

}  // namespace

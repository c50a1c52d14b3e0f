#include "FrameWindow.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Browser.h"
#include "CommandLine.h"
#include "Coordinates.h"
#include "CursorFile.h"
#include "EngineContext.h"
#include "GRef.h"
#include "GdkWindows.h"
#include "LaunchParams.h"
#include "MainThread.h"
#include "Resources.h"
#include "SharedNames.h"
#include "SwaySession.h"

namespace {

// What RegisterClassEx records for the frame's class.
struct FrameClass {
  std::string title;
  std::string className;
  GList* icons = nullptr;  // GdkPixbuf*, owned
};

// Each of these lives as long as the process, as the window handles do.
FrameClass& Class() {
  static auto* frameClass = new FrameClass;
  return *frameClass;
}

GRef<GdkCursor>& ProgramCursor() {
  static auto* cursor = new GRef<GdkCursor>;
  return *cursor;
}

GRef<GdkWindow>& HostForeignWindow() {
  static auto* window = new GRef<GdkWindow>;
  return *window;
}

// The main thread's own connection: reading copy-data payloads, answering
// senders and moving the frame on the game's request.
xwin::Connection& MainConnection() {
  static xwin::Connection* connection = xwin::Connection::Open().release();
  return *connection;
}

xwin::MessageReceiver& Receiver() {
  static auto* receiver = new xwin::MessageReceiver(MainConnection());
  return *receiver;
}

// Made current on paint and mouse messages unless it already is. The blank
// pointer stands for SetCursor(NULL) when the cursor file could not be read.
void ApplyProgramCursor() {
  GtkWidget* frameWidget = FrameWindowWidget();
  if (frameWidget == nullptr) return;
  GdkWindow* window = gtk_widget_get_window(frameWidget);
  if (window == nullptr) return;
  GRef<GdkCursor>& cursor = ProgramCursor();
  if (!cursor) {
    cursor = Adopt(gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_BLANK_CURSOR));
  }
  if (gdk_window_get_cursor(window) != cursor.get()) gdk_window_set_cursor(window, cursor.get());
}

gboolean OnPaintOrMouse(GtkWidget*, GdkEvent*, gpointer) {
  ApplyProgramCursor();
  return FALSE;  // the browser view inside still gets its events
}

gboolean OnDraw(GtkWidget*, cairo_t*, gpointer) {
  ApplyProgramCursor();
  return FALSE;
}

// Sees every press into the popup before the page's view takes it.
GRef<GtkGesture>& PressWatch() {
  static auto* gesture = new GRef<GtkGesture>;
  return *gesture;
}

// A click into an owned popup activates it, as on Windows. A window manager
// usually does that itself from a grab on inactive windows, but one that has
// not yet taken in the game's activation (kwin, a few milliseconds after a
// click on the game) still counts the popup as active, has no grab on it,
// and the click would leave the keys with the game. Asked only while the
// popup has no keyboard focus, so a manager's own activation is not doubled.
void OnPressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer) {
  GtkWidget* frameWidget = FrameWindowWidget();
  if (frameWidget == nullptr || gtk_window_has_toplevel_focus(GTK_WINDOW(frameWidget))) return;
  xwin::RequestActivation(gtk_widget_get_window(frameWidget), gtk_get_current_event_time());
}

// FrameWindow given the keyboard without a press on the page (sway focuses
// it through its command socket; XWayland may have given the press itself to
// the game's window, which its X stacking still has on top): the page, its
// only child, takes the keys rather than nothing.
gboolean OnFocusIn(GtkWidget* window, GdkEvent*, gpointer) {
  if (gtk_window_get_focus(GTK_WINDOW(window)) == nullptr) {
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_grab_focus(view);
  }
  return FALSE;
}

void OnFrameDestroyed(GtkWidget*, gpointer) {
  SetFrameWindowWidget(nullptr);
  HostForeignWindow().reset();
  PressWatch().reset();
}

int32_t DispatchToProc(const xwin::IncomingMessage& message, void*) {
  return FrameWindowProc(message);
}

void HandleFrameMoveCopy(const xwin::IncomingMessage& message) {
  if (message.dwData != kFrameMoveCopyData) return;
  // The point starts at (0, 0); a short payload leaves the rest there and
  // bytes past the point are not looked at.
  int32_t point[2] = {0, 0};
  std::memcpy(point, message.data.data(), std::min<size_t>(message.data.size(), sizeof point));
  // Any 32-bit point: the window layer clamps it to what X11 addresses.
  if (PlaceFrameThroughSway(point[0], point[1])) return;
  MainConnection().MoveWindow(FrameWindowHandle.load(), point[0], point[1], FrameGeometry.width,
                              FrameGeometry.height);
}

// The game's show, hide and navigate messages act only for a program started
// with the preload switch; otherwise they get the default processing.
bool Preloading() { return CommandLine::Global().HasSwitch(kPreloadSwitch); }

int32_t ShowOnRequest(bool shown) {
  GtkWidget* frameWidget = FrameWindowWidget();
  if (!Preloading() || frameWidget == nullptr) return 0;
  // Before the map or unmap, whose event wakes the follower: it must find
  // the wish already there.
  FrameHidden = !shown;
  if (shown) {
    gtk_widget_show(frameWidget);
    ApplyProgramCursor();
  } else {
    gtk_widget_hide(frameWidget);
  }
  return kPreloadDone;
}

int32_t HandleNavigateCopy(const xwin::IncomingMessage& message) {
  if (!Preloading() || FrameWindowWidget() == nullptr) return 0;
  const std::string url(message.data.begin(), message.data.end());
  if (!NavigationRefusal(url).empty()) return 0;
  // Behind the browser's creation when that is still to come at start-up.
  PostToMainThread("skylume: navigate", [url] { LoadInMainBrowser(url); });
  return kPreloadDone;
}

// The table belongs to FrameWindow's own loop, which never sees the keys of
// the page (the engine's window takes those on its own thread): a key for
// the page's view, which holds the focus inside FrameWindow, goes on to it.
gboolean OnAccelerator(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer) {
  if (GTK_IS_WINDOW(acceleratable) && gtk_window_get_focus(GTK_WINDOW(acceleratable)) != nullptr) {
    return FALSE;
  }
  xwin::IncomingMessage command;
  command.msg = kWmCommand;
  command.wParam = resources::kCommandAbout;
  FrameWindowProc(command);
  return TRUE;
}

}  // namespace

void LoadFrameAccelerators() {
  GtkWidget* frameWidget = FrameWindowWidget();
  if (frameWidget == nullptr) return;
  GtkWindow* window = GTK_WINDOW(frameWidget);
  const auto owned = Adopt(gtk_accel_group_new());
  GtkAccelGroup* group = owned.get();
  for (const auto& entry : resources::LoadAcceleratorTable(resources::kAcceleratorTable)) {
    GClosure* closure = g_cclosure_new(G_CALLBACK(OnAccelerator), nullptr, nullptr);
    gtk_accel_group_connect(group, gdk_unicode_to_keyval(static_cast<guint32>(entry.key)),
                            entry.alt ? GDK_MOD1_MASK : GdkModifierType(0), GtkAccelFlags(0),
                            closure);
  }
  gtk_window_add_accel_group(window, group);
}

GdkCursor* LoadCursorFile(GdkDisplay* display, const char* path) {
  const CursorFileBytes file = ReadCursorFile(path);
  if (!file.bytes) {
    if (!file.why.empty()) {
      std::fprintf(stderr, "skylume: not using the cursor file %s: %s\n", path, file.why.c_str());
    }
    return nullptr;
  }
  // Only the Windows icon decoder sees the bytes, whatever else they resemble.
  GErrorPtr error;
  GRef<GdkPixbufLoader> loader = Adopt(gdk_pixbuf_loader_new_with_type("ico", error.outPtr()));
  if (!loader) return nullptr;
  const auto* data = reinterpret_cast<const guchar*>(file.bytes->data());
  GErrorPtr writeError;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), data, file.bytes->size(), writeError.outPtr());
  // Closed whatever the write did: a loader left open warns when it goes.
  GErrorPtr closeError;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), closeError.outPtr());
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (image == nullptr) return nullptr;
  auto hotspot = [&](const char* key) {
    const char* value = gdk_pixbuf_get_option(image, key);
    return value != nullptr ? atoi(value) : 0;
  };
  return gdk_cursor_new_from_pixbuf(display, image, hotspot("x_hot"), hotspot("y_hot"));
}

void LoadProgramCursor(const char* path) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  ProgramCursor() = Adopt(LoadCursorFile(display, path));
}

const std::string& FrameWindowClass() { return Class().className; }

void RegisterFrameClass() {
  FrameClass& frameClass = Class();
  frameClass.title = resources::LoadStringResource(resources::kStringAppTitle);
  frameClass.className = resources::LoadStringResource(resources::kStringWindowClass);
  g_list_free_full(std::exchange(frameClass.icons, nullptr), g_object_unref);
  // X11 has one icon list; the small icon gives the 16 px image, the large
  // one the bigger images, as the two are used on Windows.
  auto add = [&](int id, bool small) {
    for (const auto& image : resources::LoadIconResource(id)) {
      if ((image.size <= 16) != small) continue;
      GRef<GInputStream> stream =
          Adopt(g_memory_input_stream_new_from_data(image.png.data(), image.png.size(), nullptr));
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr);
      if (pixbuf != nullptr) frameClass.icons = g_list_append(frameClass.icons, pixbuf);
    }
  };
  add(resources::kIconSmall, true);
  add(resources::kIconLarge, false);
}

void CreateFrameWindow() {
  FrameClass& frameClass = Class();
  xwin::Connection& connection = MainConnection();
  // The window and its outer rectangle from the same lookup. Of several
  // games on the display, the one that started this program.
  xwin::GameAffinity affinity(xwin::GameAffinity::AncestorsOf(getpid()));
  std::optional<xwin::TopLevel> host =
      affinity.Choose(xwin::FindTopLevels(connection, kHostWindowClass));
  HostWindowHandle = host ? host->window : 0;
  xwin::Rect origin = host ? host->rect.value_or(xwin::Rect{}) : xwin::Rect{};

  FrameGeometry.width = LaunchParams.width;
  FrameGeometry.height = LaunchParams.height;
  FrameGeometry.offsetX = LaunchParams.offsetX;
  FrameGeometry.offsetY = LaunchParams.offsetY;

  // An owned popup on Windows is above its owner, below other applications'
  // windows, minimised with it and focused when clicked. On X11 that is a
  // managed window transient for the game's, which window managers keep
  // above it and iconify with it; undecorated (Motif hints), a utility
  // window out of taskbars and pagers, and not focused on map, so that the
  // game keeps the keyboard until the page is clicked. Where no window
  // manager runs, the follower does the stacking and the hiding itself.
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* frameWidget = GTK_WIDGET(window);
  SetFrameWindowWidget(frameWidget);
  gtk_window_set_title(window, frameClass.title.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, frameClass.title.c_str(), frameClass.className.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_icon_list(window, frameClass.icons);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_move(window, xwin::OffsetPosition(origin.left, FrameGeometry.offsetX),
                  xwin::OffsetPosition(origin.top, FrameGeometry.offsetY));
  gtk_widget_set_size_request(frameWidget, xwin::ClampSize(FrameGeometry.width),
                              xwin::ClampSize(FrameGeometry.height));
  gtk_widget_add_events(frameWidget,
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(window, "destroy", G_CALLBACK(OnFrameDestroyed), nullptr);
  g_signal_connect(window, "draw", G_CALLBACK(OnDraw), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), nullptr);
  for (const char* signal : {"motion-notify-event", "button-press-event", "button-release-event"}) {
    g_signal_connect(window, signal, G_CALLBACK(OnPaintOrMouse), nullptr);
  }
  GRef<GtkGesture>& presses = PressWatch();
  presses = Adopt(gtk_gesture_multi_press_new(frameWidget));
  // Any button; capture: before the view, which stops the press's propagation.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses.get()), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses.get()),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(presses.get(), "pressed", G_CALLBACK(OnPressed), nullptr);
  gtk_widget_realize(frameWidget);

  GdkWindow* gdkWindow = gtk_widget_get_window(frameWidget);
  FrameWindowHandle = xwin::NativeWindowId(gdkWindow);
  // Before it is mapped: another overlay's sweep spares this one from then on.
  xwin::MarkServedGame(connection, FrameWindowHandle.load(), HostWindowHandle.load());
  KeepSwayFromFocusingOnMap(FrameWindowHandle.load());
  // GTK leaves popups without _NET_WM_ICON; the window's icons go on anyway.
  gdk_window_set_icon_list(gdkWindow, frameClass.icons);
  if (host) {
    // Owned by the game's window, as an owned popup is on Windows.
    GRef<GdkWindow>& foreign = HostForeignWindow();
    foreign = Adopt(xwin::ForeignWindow(gdk_window_get_display(gdkWindow), host->window));
    if (foreign) gdk_window_set_transient_for(gdkWindow, foreign.get());
  }
  static bool filterInstalled = false;
  if (!filterInstalled) {
    xwin::RouteWindowMessages([] { return FrameWindowHandle.load(); }, Receiver(), DispatchToProc,
                              nullptr);
    filterInstalled = true;
  }
  // Preloaded, the page loads and lays out at the popup's size, unmapped
  // until the game shows it.
  FrameHidden = Preloading();
  if (!FrameHidden) gtk_widget_show(frameWidget);
  ApplyProgramCursor();
}

namespace {

// Under a window manager that will not put the popup where the game's
// window is (one that places windows itself, as weston's does for XWayland
// clients), the popup leaves its management: the position is the contract.
void MakeFrameUnmanaged() {
  GtkWidget* frameWidget = FrameWindowWidget();
  if (frameWidget == nullptr) return;
  GdkWindow* window = gtk_widget_get_window(frameWidget);
  gtk_widget_hide(frameWidget);
  // Takes effect at the next map, which the window manager then never sees.
  gdk_window_set_override_redirect(window, TRUE);
  // Out of the frame before it is shown again: the window manager may keep
  // an unmapped frame around, and a window mapped in it stays unseen. GDK's
  // unmap goes first.
  gdk_display_flush(gdk_window_get_display(window));
  xwin::ReparentToRoot(MainConnection(), xwin::NativeWindowId(window));
  if (!FrameHidden.load()) gtk_widget_show(frameWidget);
}

}  // namespace

void RequestUnmanagedFrame() {
  PostToMainThread("skylume: unmanaged frame", [] { MakeFrameUnmanaged(); });
}

int32_t FrameWindowProc(const xwin::IncomingMessage& message) {
  switch (message.msg) {
    case kWmPaint:
    case kWmMouseMove:
    case kWmLButtonDown:
    case kWmLButtonUp:
    case kWmRButtonDown:
    case kWmRButtonUp:
      ApplyProgramCursor();
      return 0;
    case xwin::kWmCopyData:
      if (!message.isCopyData) return 0;
      if (message.dwData == kNavigateCopyData) return HandleNavigateCopy(message);
      HandleFrameMoveCopy(message);
      return 0;
    case kShowFrameMessage:
      return ShowOnRequest(true);
    case kHideFrameMessage:
      return ShowOnRequest(false);
    case kWmCommand:
      if ((message.wParam & 0xFFFF) == kExitCommandId) {
        ShutdownBrowserEngine();
        if (GtkWidget* frameWidget = FrameWindowWidget()) gtk_widget_destroy(frameWidget);
        return 0;
      }
      // Any other command (104 from the accelerators among them) gets the
      // default processing, which changes nothing.
      return 0;
    default:
      return 0;  // DefWindowProc's answer for what reaches us here
  }
}

// Finding a top-level window by class, pipelined: one Xlib round trip per
// window on the screen made a lookup cost a dozen. Here every window's class,
// geometry and children are asked for in one batch through XCB on the same
// connection, so a lookup costs two round trips, three when a window
// manager's frames have to be looked into.
#include "TopLevelScan.h"

#include <X11/Xlib-xcb.h>

#include <cstdlib>
#include <span>

#include "Coordinates.h"
#include "Xcb.h"

namespace xwin {
namespace {

// As XGetClassHint reads WM_CLASS: a STRING of 8-bit items holding the
// instance and the class, each ended by a NUL.
enum class ClassHint { kMatch, kOther, kNone };

ClassHint Classify(const xcb_get_property_reply_t* property, std::string_view name) {
  if (property == nullptr || property->type != XCB_ATOM_STRING || property->format != 8) {
    return ClassHint::kNone;
  }
  std::string_view text(static_cast<const char*>(xcb_get_property_value(property)),
                        static_cast<size_t>(xcb_get_property_value_length(property)));
  size_t end = text.find('\0');
  std::string_view instance = text.substr(0, end);
  std::string_view klass;
  if (end != std::string_view::npos) {
    klass = text.substr(end + 1);
    klass = klass.substr(0, klass.find('\0'));
  }
  return (instance == name || klass == name) ? ClassHint::kMatch : ClassHint::kOther;
}

// XGetClassHint asks for up to BUFSIZ 32-bit units.
constexpr uint32_t kClassLength = 8192;

xcb_get_property_cookie_t AskClass(xcb_connection_t* c, xcb_window_t window) {
  return xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLength);
}

std::optional<Rect> OuterRect(const xcb_get_geometry_reply_t* geometry) {
  if (geometry == nullptr) return std::nullopt;
  return Rect::FromGeometry(geometry->x, geometry->y, geometry->width, geometry->height,
                            geometry->border_width);
}

std::span<const xcb_window_t> ChildrenOf(const xcb_query_tree_reply_t* tree) {
  if (tree == nullptr) return {};
  return {xcb_query_tree_children(tree), static_cast<size_t>(xcb_query_tree_children_length(tree))};
}

}  // namespace

TopLevelScan ScanTopLevels(Connection& connection, std::string_view name, bool watch) {
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto root = static_cast<xcb_window_t>(connection.root());
  TopLevelScan scan;
  auto top = Take<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root), xcb_query_tree_reply);
  std::span<const xcb_window_t> windows = ChildrenOf(top.get());
  scan.order.assign(windows.begin(), windows.end());
  size_t n = windows.size();

  // One batch for every top-level window: its class, its rectangle, and its
  // children in case it is a frame.
  std::vector<xcb_get_property_cookie_t> classCookies(n);
  std::vector<xcb_get_geometry_cookie_t> geometryCookies(n);
  std::vector<xcb_query_tree_cookie_t> treeCookies(n);
  for (size_t i = 0; i < n; ++i) {
    if (watch) {
      SelectEvents(c, windows[i],
                   XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    classCookies[i] = AskClass(c, windows[i]);
    geometryCookies[i] = xcb_get_geometry(c, windows[i]);
    treeCookies[i] = xcb_query_tree(c, windows[i]);
  }
  std::vector<ClassHint> hints(n);
  std::vector<Reply<xcb_get_geometry_reply_t>> geometries(n);
  std::vector<Reply<xcb_query_tree_reply_t>> trees(n);
  for (size_t i = 0; i < n; ++i) {
    auto property = Take<xcb_get_property_reply_t>(c, classCookies[i], xcb_get_property_reply);
    hints[i] = Classify(property.get(), name);
    geometries[i] = Take<xcb_get_geometry_reply_t>(c, geometryCookies[i], xcb_get_geometry_reply);
    trees[i] = Take<xcb_query_tree_reply_t>(c, treeCookies[i], xcb_query_tree_reply);
  }

  // A reparenting window manager's frame has no class of its own and holds
  // the client one level down. Only frames above the topmost direct match
  // can come before it (XQueryTree lists bottom to top, and the topmost
  // window wins, as FindWindow's Z-order walk does).
  size_t stop = 0;  // windows below this index are not looked at
  for (size_t i = n; i-- > 0;) {
    if (hints[i] == ClassHint::kMatch) {
      stop = i;
      break;
    }
  }
  struct Framed {
    size_t frame;
    xcb_window_t client;
    xcb_get_property_cookie_t cookie;
  };
  std::vector<Framed> framed;
  for (size_t i = n; i-- > stop;) {
    if (hints[i] != ClassHint::kNone) continue;
    scan.frames.push_back(windows[i]);
    std::span<const xcb_window_t> clients = ChildrenOf(trees[i].get());
    for (size_t j = clients.size(); j-- > 0;) {
      if (watch) SelectEvents(c, clients[j], XCB_EVENT_MASK_PROPERTY_CHANGE);
      framed.push_back({i, clients[j], AskClass(c, clients[j])});
    }
  }
  std::vector<bool> framedMatch(framed.size());
  for (size_t k = 0; k < framed.size(); ++k) {
    auto property = Take<xcb_get_property_reply_t>(c, framed[k].cookie, xcb_get_property_reply);
    framedMatch[k] = Classify(property.get(), name) == ClassHint::kMatch;
  }

  // The same walk as one window at a time, on the answers.
  size_t next = 0;  // framed clients are in walk order
  for (size_t i = n; i-- > 0;) {
    if (hints[i] == ClassHint::kMatch) {
      scan.found = TopLevel{windows[i], windows[i], OuterRect(geometries[i].get())};
      return scan;
    }
    for (; next < framed.size() && framed[next].frame == i; ++next) {
      if (framedMatch[next]) {
        scan.found = TopLevel{framed[next].client, windows[i], OuterRect(geometries[i].get())};
        return scan;
      }
    }
  }
  return scan;
}

std::optional<TopLevel> FindTopLevel(Connection& connection, std::string_view name) {
  return ScanTopLevels(connection, name, false).found;
}

WindowId FindTopLevelByClass(Connection& connection, std::string_view name) {
  std::optional<TopLevel> found = FindTopLevel(connection, name);
  return found ? found->window : 0;
}

}  // namespace xwin

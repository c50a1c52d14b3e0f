// Finding a top-level window by class, pipelined: one Xlib round trip per
// window on the screen made a lookup cost a dozen. Here what the lookup needs
// of every window of one level of the tree is asked for in one batch through
// XCB on the same connection, so a lookup costs two round trips, one more for
// each level of a window manager's frames it has to look into.
#include "TopLevelScan.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <unordered_map>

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

// Deep enough for every manager's frames (kwin and icewm wrap the client
// twice); the bound only keeps a deep application tree from costing more.
constexpr int kMaxDepth = 4;

// ICCCM 4.1.3.1: WithdrawnState, NormalState, IconicState.
constexpr uint32_t kWithdrawnState = 0;

struct Atoms {
  xcb_atom_t wmState;
  xcb_atom_t clientList;
  xcb_atom_t wmPid;
};

// Xlib keeps interned atoms, so only a connection's first lookup asks.
Atoms InternAtoms(Display* display) {
  return {static_cast<xcb_atom_t>(XInternAtom(display, "WM_STATE", False)),
          static_cast<xcb_atom_t>(XInternAtom(display, "_NET_CLIENT_LIST", False)),
          static_cast<xcb_atom_t>(XInternAtom(display, "_NET_WM_PID", False))};
}

// What the lookup reads of one window.
struct Facts {
  ClassHint hint = ClassHint::kNone;
  bool client = false;  // has a WM_STATE other than withdrawn: a window manager's client
  bool stated = false;  // has a WM_STATE at all
  uint32_t pid = 0;     // _NET_WM_PID, 0 when not set
  Reply<xcb_query_tree_reply_t> tree;
};

struct Asked {
  xcb_get_property_cookie_t klass, state, pid;
  std::optional<xcb_query_tree_cookie_t> tree;
};

Asked Ask(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window, bool tree) {
  Asked asked{AskClass(c, window),
              xcb_get_property(c, 0, window, atoms.wmState, atoms.wmState, 0, 2),
              xcb_get_property(c, 0, window, atoms.wmPid, XCB_ATOM_CARDINAL, 0, 1), std::nullopt};
  if (tree) asked.tree = xcb_query_tree(c, window);
  return asked;
}

std::optional<uint32_t> FirstWord(const xcb_get_property_reply_t* property, xcb_atom_t type) {
  if (property == nullptr || property->type != type || property->format != 32 ||
      xcb_get_property_value_length(property) < 4) {
    return std::nullopt;
  }
  return *static_cast<const uint32_t*>(xcb_get_property_value(property));
}

Facts Read(xcb_connection_t* c, const Atoms& atoms, const Asked& asked, std::string_view name) {
  Facts facts;
  auto klass = Take<xcb_get_property_reply_t>(c, asked.klass, xcb_get_property_reply);
  facts.hint = Classify(klass.get(), name);
  auto state = Take<xcb_get_property_reply_t>(c, asked.state, xcb_get_property_reply);
  std::optional<uint32_t> wmState = FirstWord(state.get(), atoms.wmState);
  facts.client = wmState && *wmState != kWithdrawnState;
  facts.stated = wmState.has_value();
  auto pid = Take<xcb_get_property_reply_t>(c, asked.pid, xcb_get_property_reply);
  facts.pid = FirstWord(pid.get(), XCB_ATOM_CARDINAL).value_or(0);
  if (asked.tree) facts.tree = Take<xcb_query_tree_reply_t>(c, *asked.tree, xcb_query_tree_reply);
  return facts;
}

// A window with the class, under the root's child at index top.
struct Hit {
  size_t top;
  xcb_window_t window;
  uint32_t pid;
};

// The manager's own list of its clients (EWMH), each entry checked against
// the tree: it must still be a client (WM_STATE) and lead up to a child of
// the root. An entry the manager has not yet taken out fails either check.
// A listed window counts with any WM_STATE: i3 marks the clients on a
// workspace not shown withdrawn, and still manages and lists them.
std::vector<Hit> ListedHits(xcb_connection_t* c, xcb_window_t root,
                            const std::unordered_map<xcb_window_t, size_t>& tops,
                            std::span<const xcb_window_t> listed, std::span<Facts> facts,
                            bool watch, std::vector<WindowId>& watched) {
  struct Climb {
    size_t entry;
    xcb_window_t at;  // an ancestor of the entry's window
  };
  std::vector<Hit> hits;
  std::vector<Climb> climbs;
  for (size_t k = 0; k < listed.size(); ++k) {
    if (facts[k].hint != ClassHint::kMatch || !facts[k].stated || !facts[k].tree) continue;
    xcb_window_t parent = facts[k].tree->parent;
    if (parent == root) {
      auto top = tops.find(listed[k]);
      if (top != tops.end()) hits.push_back({top->second, listed[k], facts[k].pid});
    } else {
      climbs.push_back({k, parent});
    }
  }
  for (int depth = 0; depth < kMaxDepth && !climbs.empty(); ++depth) {
    std::vector<Climb> next;
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (const Climb& climb : climbs) {
      auto top = tops.find(climb.at);
      if (top != tops.end()) {
        hits.push_back({top->second, listed[climb.entry], facts[climb.entry].pid});
        continue;
      }
      // A wrapper between the client and its frame: its children's changes
      // may take the client away.
      if (watch) {
        SelectEvents(c, climb.at, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        watched.push_back(climb.at);
      }
      next.push_back(climb);
      cookies.push_back(xcb_query_tree(c, climb.at));
    }
    for (size_t k = 0; k < next.size(); ++k) {
      auto tree = Take<xcb_query_tree_reply_t>(c, cookies[k], xcb_query_tree_reply);
      next[k].at = tree ? tree->parent : root;  // gone: no way up
      if (next[k].at == root) next[k].at = XCB_WINDOW_NONE;
    }
    std::erase_if(next, [](const Climb& climb) { return climb.at == XCB_WINDOW_NONE; });
    climbs = std::move(next);
  }
  return hits;
}

// Without a list, the tree itself: below each child of the root that is not
// a client, the client is the window with WM_STATE at any depth (what
// xprop's and xdotool's client lookup does), whatever class the frames carry.
// Where no window below it has WM_STATE, a classless child of the root that
// holds a window with the class one level down is that window's frame.
std::vector<Hit> TreeHits(xcb_connection_t* c, const Atoms& atoms,
                          std::span<const xcb_window_t> windows, std::span<Facts> facts,
                          std::string_view name, bool watch, std::vector<WindowId>& watched) {
  size_t n = windows.size();
  std::vector<std::vector<Hit>> clients(n);  // by top: the clients found below it
  std::vector<std::vector<Hit>> framed(n);   // by top: classed windows one level down
  std::vector<bool> sawClient(n);
  struct Visit {
    size_t top;
    xcb_window_t window;
  };
  std::vector<Visit> level;
  for (size_t i = n; i-- > 0;) {
    if (facts[i].hint == ClassHint::kMatch || facts[i].client) continue;
    if (watch) watched.push_back(windows[i]);
    std::span<const xcb_window_t> children = ChildrenOf(facts[i].tree.get());
    for (size_t j = children.size(); j-- > 0;) level.push_back({i, children[j]});
  }
  for (int depth = 1; depth <= kMaxDepth && !level.empty(); ++depth) {
    std::vector<Asked> asked;
    asked.reserve(level.size());
    for (const Visit& visit : level) {
      if (watch) {
        SelectEvents(c, visit.window,
                     XCB_EVENT_MASK_PROPERTY_CHANGE |
                         (depth < kMaxDepth ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0));
      }
      asked.push_back(Ask(c, atoms, visit.window, depth < kMaxDepth));
    }
    std::vector<Visit> next;
    for (size_t k = 0; k < level.size(); ++k) {
      Facts found = Read(c, atoms, asked[k], name);
      const Visit& visit = level[k];
      // A window one level down in a classless frame may get the class and
      // be found through the frame.
      const bool candidate = found.client || found.hint == ClassHint::kMatch ||
                             (depth == 1 && facts[visit.top].hint == ClassHint::kNone);
      if (watch && !candidate) {
        // Neither a client nor of the class, nor where a window of the class
        // would be found without one: its properties do not matter, while
        // each change of them would wake the watcher (a message sender's
        // reply window below its holder changes on every message). What
        // changed since the selection above is already queued.
        const bool holds = depth < kMaxDepth && !ChildrenOf(found.tree.get()).empty();
        SelectEvents(c, visit.window, holds ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
      }
      if (found.client) {
        sawClient[visit.top] = true;
        if (found.hint == ClassHint::kMatch) {
          clients[visit.top].push_back({visit.top, visit.window, found.pid});
        }
        continue;  // a client's own windows hold no other client
      }
      if (depth == 1 && found.hint == ClassHint::kMatch &&
          facts[visit.top].hint == ClassHint::kNone) {
        framed[visit.top].push_back({visit.top, visit.window, found.pid});
      }
      if (!found.tree || ChildrenOf(found.tree.get()).empty()) continue;
      if (watch) watched.push_back(visit.window);
      std::span<const xcb_window_t> children = ChildrenOf(found.tree.get());
      for (size_t j = children.size(); j-- > 0;) next.push_back({visit.top, children[j]});
    }
    level = std::move(next);
  }
  std::vector<Hit> hits;
  for (size_t i = n; i-- > 0;) {
    if (facts[i].hint == ClassHint::kMatch) hits.push_back({i, windows[i], facts[i].pid});
    const std::vector<Hit>& below = sawClient[i] ? clients[i] : framed[i];
    hits.insert(hits.end(), below.begin(), below.end());
  }
  return hits;
}

}  // namespace

TopLevelScan ScanTopLevels(Connection& connection, std::string_view name, bool watch) {
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto root = static_cast<xcb_window_t>(connection.root());
  const Atoms atoms = InternAtoms(connection.display());
  TopLevelScan scan;

  // The root's children and the manager's list of clients, in one round trip.
  auto treeCookie = xcb_query_tree(c, root);
  auto listCookie = xcb_get_property(c, 0, root, atoms.clientList, XCB_ATOM_WINDOW, 0, 1u << 16);
  auto top = Take<xcb_query_tree_reply_t>(c, treeCookie, xcb_query_tree_reply);
  auto list = Take<xcb_get_property_reply_t>(c, listCookie, xcb_get_property_reply);
  std::span<const xcb_window_t> windows = ChildrenOf(top.get());
  scan.order.assign(windows.begin(), windows.end());
  std::span<const xcb_window_t> listed;
  if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
    listed = {static_cast<const xcb_window_t*>(xcb_get_property_value(list.get())),
              static_cast<size_t>(xcb_get_property_value_length(list.get())) / 4};
  }
  const size_t n = windows.size();

  // One batch for every child of the root (its class, state, rectangle and
  // children) and every listed client (the same, and its parent).
  std::vector<Asked> asked;
  asked.reserve(n + listed.size());
  std::vector<xcb_get_geometry_cookie_t> geometryCookies(n);
  for (size_t i = 0; i < n; ++i) {
    if (watch) {
      SelectEvents(c, windows[i],
                   XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    asked.push_back(Ask(c, atoms, windows[i], true));
    geometryCookies[i] = xcb_get_geometry(c, windows[i]);
  }
  for (xcb_window_t client : listed) {
    if (watch) SelectEvents(c, client, XCB_EVENT_MASK_PROPERTY_CHANGE);
    asked.push_back(Ask(c, atoms, client, true));
  }
  std::vector<Facts> facts;
  facts.reserve(asked.size());
  std::vector<Reply<xcb_get_geometry_reply_t>> geometries(n);
  for (size_t i = 0; i < asked.size(); ++i) {
    facts.push_back(Read(c, atoms, asked[i], name));
    if (i < n) {
      geometries[i] = Take<xcb_get_geometry_reply_t>(c, geometryCookies[i], xcb_get_geometry_reply);
    }
  }
  std::unordered_map<xcb_window_t, size_t> tops;
  for (size_t i = 0; i < n; ++i) tops.emplace(windows[i], i);
  std::vector<Hit> hits =
      ListedHits(c, root, tops, listed, std::span(facts).subspan(n), watch, scan.watched);
  if (hits.empty()) {
    // No manager's list, or the window is not in it (an unmanaged one).
    hits = TreeHits(c, atoms, windows, std::span(facts).first(n), name, watch, scan.watched);
  } else {
    // Beside the listed ones, a child of the root with the class that the
    // manager does not manage (override-redirect).
    for (size_t i = 0; i < n; ++i) {
      if (facts[i].hint == ClassHint::kMatch) hits.push_back({i, windows[i], facts[i].pid});
    }
  }
  // Topmost first, as FindWindow's Z-order walk; below one frame in the
  // order found.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.top > b.top; });
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const Hit& a, const Hit& b) { return a.window == b.window; }),
             hits.end());
  for (const Hit& hit : hits) {
    // What holds a found window: a change below it may take it away.
    if (watch) scan.watched.push_back(windows[hit.top]);
    scan.found.push_back(
        TopLevel{hit.window, windows[hit.top], OuterRect(geometries[hit.top].get()), hit.pid});
  }
  // The last selections changed follow the last reply: left in the buffer,
  // they would let through events until the next request.
  if (watch) xcb_flush(c);
  return scan;
}

std::optional<TopLevel> FindTopLevel(Connection& connection, std::string_view name) {
  TopLevelScan scan = ScanTopLevels(connection, name, false);
  if (scan.found.empty()) return std::nullopt;
  return scan.found.front();
}

std::vector<TopLevel> FindTopLevels(Connection& connection, std::string_view name) {
  return ScanTopLevels(connection, name, false).found;
}

WindowId FindTopLevelByClass(Connection& connection, std::string_view name) {
  std::optional<TopLevel> found = FindTopLevel(connection, name);
  return found ? found->window : 0;
}

}  // namespace xwin

// The engine's context menu seen through the client's menu model: CEF's menu
// ids for WebKit's stock actions, CEF's type flags for WebKit's hit test, and
// a model that removes by id or position.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>

// CEF's menu ids (cef_menu_id_t) and the one the developer tools answer to.
enum CefMenuId : int {
  MENU_ID_NONE = 0,
  MENU_ID_SEPARATOR = -1,
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_FIND = 130,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
  MENU_ID_SPELLCHECK_SUGGESTION_0 = 200,
  MENU_ID_NO_SPELLING_SUGGESTIONS = 205,
  MENU_ID_ADD_TO_DICTIONARY = 206,
  MENU_ID_CUSTOM_FIRST = 220,
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_SHOW_DEVTOOLS = 26701,
};

// CEF's context menu type flags (cef_context_menu_type_flags_t).
enum CefMenuTypeFlags : int {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

// The CEF id of an item of WebKit's menu: its stock action's id, MENU_ID_SEPARATOR
// for a separator, MENU_ID_USER_FIRST + n for an item an application added,
// MENU_ID_NONE for actions CEF has no id for (Inspect Element among them).
int CefMenuIdForAction(WebKitContextMenuAction action);
// The other way: WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION when WebKit has no
// such stock action (Print and View Source, for one).
WebKitContextMenuAction ActionForCefMenuId(int id);

// A menu shows a page when nothing more specific is under the pointer; it
// belongs to a sub-frame when WebKit offers to open that frame.
int ContextMenuTypeFlags(WebKitHitTestResult* hit, WebKitContextMenu* menu);

// CefMenuModel over a WebKitContextMenu, for the calls the client makes.
class MenuModel {
 public:
  explicit MenuModel(WebKitContextMenu* menu) : menu_(menu) {}
  size_t GetCount() const;
  int GetCommandIdAt(size_t index) const;
  // The first item with that id; false when there is none.
  bool Remove(int commandId);
  bool RemoveAt(size_t index);

 private:
  WebKitContextMenu* menu_;
};

// Inspect Element, and the separator WebKit puts before it, exist only
// because the inspector needs developer extras on: the menu the client sees
// is the one WebKit builds without them.
void RemoveDeveloperExtras(WebKitContextMenu* menu);

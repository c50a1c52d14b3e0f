/*
 * Translates WebKit's context menu into CEF's ids and type flags, and removes items from it. One
 * table serves both directions of the id mapping, and MenuModel finds items through it. The model
 * holds no copy: it works on the WebKit menu itself, so positions shift after a removal.
 */
#include "ContextMenu.h"

namespace {

struct ActionId {
  WebKitContextMenuAction action;
  int id;
};

// Every mapping between WebKit's stock actions and CEF's ids. Actions that
// are missing have no CEF id; ids that are missing (Undo, Redo, Print, View
// Source, Find, Reload without cache) have no WebKit stock action.
constexpr ActionId kActionIds[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, MENU_ID_BACK},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, MENU_ID_FORWARD},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, MENU_ID_RELOAD},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, MENU_ID_STOPLOAD},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, MENU_ID_CUT},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, MENU_ID_COPY},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, MENU_ID_PASTE},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, MENU_ID_DELETE},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, MENU_ID_SELECT_ALL},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, MENU_ID_SPELLCHECK_SUGGESTION_0},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, MENU_ID_NO_SPELLING_SUGGESTIONS},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, MENU_ID_ADD_TO_DICTIONARY},
};

bool Has(guint context, WebKitHitTestResultContext bit) { return (context & bit) != 0; }

}  // namespace

// Separators and application items are answered first, because the table holds neither.
int CefMenuIdForAction(WebKitContextMenuAction action) {
  if (action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) return MENU_ID_SEPARATOR;
  if (action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) return MENU_ID_USER_FIRST;
  for (const ActionId& entry : kActionIds) {
    if (entry.action == action) return entry.id;
  }
  return MENU_ID_NONE;
}

// An id outside the table, such as MENU_ID_PRINT (131), gives the same result as
// MENU_ID_SEPARATOR, so the answer does not tell the two apart.
WebKitContextMenuAction ActionForCefMenuId(int id) {
  for (const ActionId& entry : kActionIds) {
    if (entry.id == id) return entry.action;
  }
  return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

// Flags add up: an image inside a link gives LINK (4) | MEDIA (8) = 12. A null hit counts as
// nothing under the pointer, a null menu as one without items.
int ContextMenuTypeFlags(WebKitHitTestResult* hit, WebKitContextMenu* menu) {
  guint context = hit != nullptr ? webkit_hit_test_result_get_context(hit) : 0;
  int flags = CM_TYPEFLAG_NONE;
  if (Has(context, WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK)) flags |= CM_TYPEFLAG_LINK;
  if (Has(context, WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE) ||
      Has(context, WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA)) {
    flags |= CM_TYPEFLAG_MEDIA;
  }
  if (Has(context, WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)) flags |= CM_TYPEFLAG_SELECTION;
  if (Has(context, WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE)) flags |= CM_TYPEFLAG_EDITABLE;
  // PAGE and FRAME are only fallbacks: a link inside a sub-frame reports LINK without FRAME.
  if (flags != CM_TYPEFLAG_NONE) return flags;
  bool inFrame = false;
  for (GList* item = menu != nullptr ? webkit_context_menu_get_items(menu) : nullptr;
       item != nullptr; item = item->next) {
    inFrame |= webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)) ==
               WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW;
  }
  return inFrame ? CM_TYPEFLAG_FRAME : CM_TYPEFLAG_PAGE;
}

size_t MenuModel::GetCount() const { return webkit_context_menu_get_n_items(menu_); }

// A position past the end gives MENU_ID_NONE, as does an item whose action has no CEF id.
int MenuModel::GetCommandIdAt(size_t index) const {
  WebKitContextMenuItem* item =
      webkit_context_menu_get_item_at_position(menu_, static_cast<guint>(index));
  return item != nullptr ? CefMenuIdForAction(webkit_context_menu_item_get_stock_action(item))
                         : MENU_ID_NONE;
}

// Returns after the first removal, so the shifted positions do no harm. Passing MENU_ID_NONE
// removes the first item that has no CEF id.
bool MenuModel::Remove(int commandId) {
  for (size_t i = 0; i < GetCount(); ++i) {
    if (GetCommandIdAt(i) == commandId) return RemoveAt(i);
  }
  return false;
}

bool MenuModel::RemoveAt(size_t index) {
  if (index >= GetCount()) return false;
  webkit_context_menu_remove(
      menu_, webkit_context_menu_get_item_at_position(menu_, static_cast<guint>(index)));
  return true;
}

// With Copy, separator, Inspect Element, the match is at i = 2 and both it and the separator at 1
// go, leaving Copy. A preceding item that is no separator stays, and at i = 0 there is none to
// look at.
void RemoveDeveloperExtras(WebKitContextMenu* menu) {
  guint count = webkit_context_menu_get_n_items(menu);
  for (guint i = 0; i < count; ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_get_stock_action(item) !=
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      continue;
    }
    WebKitContextMenuItem* before =
        i > 0 ? webkit_context_menu_get_item_at_position(menu, i - 1) : nullptr;
    webkit_context_menu_remove(menu, item);
    if (before != nullptr && webkit_context_menu_item_is_separator(before)) {
      webkit_context_menu_remove(menu, before);
    }
    // count was read before the removal, so going on would run past the end of the shortened menu.
    return;
  }
}

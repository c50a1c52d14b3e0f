// The context-menu trimming over WebKit's own menu objects.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "CefHander.h"
#include "ContextMenu.h"
#include "GRef.h"

namespace {

using Actions = std::vector<WebKitContextMenuAction>;
// WebKit reports this action for a separator item, so one list of actions can describe a whole
// menu, separators included.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
constexpr auto kBack = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
constexpr auto kForward = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
constexpr auto kStop = WEBKIT_CONTEXT_MENU_ACTION_STOP;
constexpr auto kReload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
constexpr auto kOpenFrame = WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW;
constexpr auto kInspect = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;

// Returns a new menu reference that the caller owns. The items come from WebKit as floating
// references, which the menu takes when they are appended, so none is released here.
WebKitContextMenu* MakeMenu(const Actions& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions) {
    webkit_context_menu_append(menu, action == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Reads the menu back in order, as the same kind of list MakeMenu takes, so a test can compare the
// two directly. The GList belongs to the menu and is not freed; an empty menu has a null list and
// gives an empty vector.
Actions ActionsOf(WebKitContextMenu* menu) {
  Actions actions;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    actions.push_back(
        webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  return actions;
}

struct MenuCase {
  const char* label;
  guint hitContext;
  Actions engine;   // WebKit's menu
  Actions trimmed;  // what shows
};

class TrimTest : public testing::TestWithParam<MenuCase> {
 protected:
  // Runs once before the first case. gtk_init_check returns false without a display where gtk_init
  // would end the process; the result is dropped, so the cases run either way.
  static void SetUpTestSuite() { gtk_init_check(nullptr, nullptr); }
};

// Developer extras go first, then the handler trims what is left. For sub_frame the first step
// drops the separator and Inspect, leaving {Back, Forward, Stop, Reload, OpenFrame}; the second
// drops Back, Forward and index 2, leaving {Reload, OpenFrame}. Index 2 counts with Back and
// Forward still in place: taken after them, it would miss Stop in the page case, where only {Stop,
// Reload} remain. With a link, image, selection or editable bit set, the handler leaves the menu
// as it is.
TEST_P(TrimTest, RemovesWhatTheClientRemoves) {
  const MenuCase& c = GetParam();
  const GRef<WebKitContextMenu> menu = Adopt(MakeMenu(c.engine));
  // The context property can be set only at construction, so it has to be passed to g_object_new.
  const GRef<WebKitHitTestResult> hit = Adopt(WEBKIT_HIT_TEST_RESULT(
      g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", c.hitContext, nullptr)));
  CefRefPtr<CCefHandler> handler(new CCefHandler(false));
  RemoveDeveloperExtras(menu.get());
  // The type flags come from the hit test and the menu together. The page and sub_frame cases have
  // the same hit context and differ only in their items.
  handler->OnBeforeContextMenu(nullptr, ContextMenuTypeFlags(hit.get(), menu.get()), menu.get());
  EXPECT_EQ(ActionsOf(menu.get()), c.trimmed);
}

constexpr guint kDocument = WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT;

INSTANTIATE_TEST_SUITE_P(
    Menus, TrimTest,
    testing::Values(
        MenuCase{"page", kDocument, {kBack, kForward, kStop, kReload}, {kReload}},
        MenuCase{"page_with_developer_extras",
                 kDocument,
                 {kBack, kForward, kStop, kReload, kSeparator, kInspect},
                 {kReload}},
        MenuCase{"sub_frame",
                 kDocument,
                 {kBack, kForward, kStop, kReload, kOpenFrame, kSeparator, kInspect},
                 {kReload, kOpenFrame}},
        // Index 2 goes whatever it is.
        MenuCase{
            "page_separator_at_two", kDocument, {kBack, kForward, kSeparator, kReload}, {kReload}},
        // Fewer than three items: RemoveAt(2) removes nothing.
        MenuCase{"short_page", kDocument, {kBack, kReload}, {kReload}},
        MenuCase{"empty_page", kDocument, {}, {}},
        MenuCase{"link",
                 kDocument | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK,
                 {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                  WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, kInspect},
                 {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                  WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
        MenuCase{
            "editable",
            kDocument | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE,
            {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
             WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
            {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
             WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        MenuCase{"selection",
                 kDocument | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION,
                 {WEBKIT_CONTEXT_MENU_ACTION_COPY, kBack, kForward},
                 {WEBKIT_CONTEXT_MENU_ACTION_COPY, kBack, kForward}},
        MenuCase{"image",
                 kDocument | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE,
                 {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, kBack, kForward},
                 {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, kBack, kForward}}),
    [](const auto& param) { return std::string(param.param.label); });

// Each pair is checked in both directions, so a pair known to only one of the two mappings fails.
TEST(MenuIdTest, StockActionsAndCefIdsMapBothWays) {
  struct {
    WebKitContextMenuAction action;
    int id;
  } pairs[] = {{kBack, 100},
               {kForward, 101},
               {kReload, 102},
               {kStop, 104},
               {WEBKIT_CONTEXT_MENU_ACTION_CUT, 112},
               {WEBKIT_CONTEXT_MENU_ACTION_COPY, 113},
               {WEBKIT_CONTEXT_MENU_ACTION_PASTE, 114},
               {WEBKIT_CONTEXT_MENU_ACTION_DELETE, 115},
               {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, 116}};
  for (const auto& p : pairs) {
    EXPECT_EQ(CefMenuIdForAction(p.action), p.id);
    EXPECT_EQ(ActionForCefMenuId(p.id), p.action);
  }
  // Print, View Source, Undo, Redo: no such stock action in WebKit.
  for (int id : {131, 132, 110, 111, 103}) {
    // NO_ACTION here means that the id has no stock action; it is the same value that marks a
    // separator when a menu is read.
    EXPECT_EQ(ActionForCefMenuId(id), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << id;
  }
  EXPECT_EQ(CefMenuIdForAction(kInspect), MENU_ID_NONE);
  EXPECT_EQ(CefMenuIdForAction(kSeparator), MENU_ID_SEPARATOR);
}

TEST(MenuCommandTest, OnlyTheDevToolsCommandIsHandled) {
  CefRefPtr<CCefHandler> handler(new CCefHandler(false));
  // No browser: nothing to open, but every other id is not ours at all.
  for (int id : {0, 100, 131, 26700, 26702, -1}) {
    EXPECT_FALSE(handler->OnContextMenuCommand(nullptr, id, 0)) << id;
  }
  // The neighbours 26700 and 26702 are refused above, so the match is exact. With a null browser
  // this is still true: the result tells whose command it is, not whether anything opened.
  EXPECT_TRUE(handler->OnContextMenuCommand(nullptr, 26701, 0));
}

}  // namespace

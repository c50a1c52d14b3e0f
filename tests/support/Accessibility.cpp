/*
 * Reads other programs' windows through AT-SPI and flattens them into strings and lists for tests
 * to compare. Lookups start at the desktop: Application picks out one program by name, and the
 * menu, heading and text readers walk down from it through Children. EnsureAccessibilityBus has to
 * run before any of them, since none of them calls it. AT-SPI errors are not reported; they come
 * out as empty or absent results.
 */
#include "Accessibility.h"

#include <stdlib.h>

#include "SessionBus.h"

namespace test_support {

void EnsureAccessibilityBus() {
  // Ended with the process, taking the daemons it activated along.
  static const SessionBus bus;
  // Initialised once, after bus, because the lambda needs its addresses. Both variables must be
  // set before atspi_init, which connects using them; programs started later inherit them.
  static const bool started = [] {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // Asked for directly, so that nothing reads a stale address off the
    // root window.
    setenv("AT_SPI_BUS_ADDRESS", bus.AccessibilityBusAddress().c_str(), 1);
    atspi_init();
    return true;
  }();
  (void)started;
}

std::vector<Accessible> Children(AtspiAccessible* parent) {
  std::vector<Accessible> children;
  // A failed call gives -1, so the loop does not run and the result is empty.
  gint count = atspi_accessible_get_child_count(parent, nullptr);
  for (gint i = 0; i < count; ++i) {
    // Null children are skipped, so a position in the result can be lower than the AT-SPI index.
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, nullptr)) {
      children.push_back(Adopt(child));
    }
  }
  return children;
}

AtspiRole Role(AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr); }

std::string Name(AtspiAccessible* a) {
  GCharPtr name = Adopt(atspi_accessible_get_name(a, nullptr));
  return name ? name.get() : "";
}

bool Showing(AtspiAccessible* a) {
  GRef<AtspiStateSet> states = Adopt(atspi_accessible_get_state_set(a));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
}

std::string Text(AtspiAccessible* a) {
  GRef<AtspiText> text = Adopt(atspi_accessible_get_text_iface(a));
  if (!text) return "";
  GCharPtr content = Adopt(atspi_text_get_text(text.get(), 0, -1, nullptr));
  return content ? content.get() : "";
}

Accessible Application(const std::string& name) {
  Accessible desktop = Adopt(atspi_get_desktop(0));
  for (auto& app : Children(desktop.get())) {
    // Moves the reference out of the temporary vector, which releases the other applications.
    if (Name(app.get()) == name) return std::move(app);
  }
  return nullptr;
}

std::optional<std::vector<std::string>> ShowingMenu() {
  Accessible app = Application();
  if (!app) return std::nullopt;
  for (auto& window : Children(app.get())) {
    for (auto& child : Children(window.get())) {
      // Only direct children of a window are examined, and the first showing menu wins. An open
      // menu without items gives an empty vector, unlike nullopt for no menu.
      if (Role(child.get()) != ATSPI_ROLE_MENU || !Showing(child.get())) continue;
      std::vector<std::string> items;
      for (auto& item : Children(child.get())) {
        items.push_back(Role(item.get()) == ATSPI_ROLE_SEPARATOR ? "-" : Name(item.get()));
      }
      return items;
    }
  }
  return std::nullopt;
}

namespace {

void CollectHeadings(AtspiAccessible* a, int depth, std::vector<std::string>& out) {
  if (depth > 14) return;
  if (Role(a) == ATSPI_ROLE_HEADING) out.push_back(Text(a));
  for (auto& child : Children(a)) CollectHeadings(child.get(), depth + 1, out);
}

void CollectTexts(AtspiAccessible* a, int depth, std::string& out) {
  if (depth > 14) return;
  std::vector<Accessible> children = Children(a);
  // A leaf without text still adds its '|'. Nodes below depth 14 add nothing, not even the
  // separator.
  if (children.empty()) out += Text(a) + "|";
  for (auto& child : children) CollectTexts(child.get(), depth + 1, out);
}

}  // namespace

std::vector<std::string> Headings() {
  std::vector<std::string> headings;
  if (Accessible app = Application()) CollectHeadings(app.get(), 0, headings);
  return headings;
}

std::string DocumentText() {
  std::string text;
  if (Accessible app = Application()) CollectTexts(app.get(), 0, text);
  return text;
}

}  // namespace test_support

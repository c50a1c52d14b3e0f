// The program's windows and documents as assistive technology reads them
// (AT-SPI), on a private session bus.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <vector>

#include "GRef.h"

namespace test_support {

using Accessible = GRef<AtspiAccessible>;

// A private session bus and the accessibility bus it activates, for this
// process and every program it starts from now on. Once a process: libatspi
// keeps its connection.
void EnsureAccessibilityBus();

std::vector<Accessible> Children(AtspiAccessible* parent);
AtspiRole Role(AtspiAccessible* a);
std::string Name(AtspiAccessible* a);
bool Showing(AtspiAccessible* a);
std::string Text(AtspiAccessible* a);

// The accessible application named name (GTK names it after the program).
Accessible Application(const std::string& name = "skylume");

// Items of the application's context menu on screen: names, "-" for
// separators.
std::optional<std::vector<std::string>> ShowingMenu();

// The headings of every web document the program shows, in tree order.
std::vector<std::string> Headings();

// The text of every leaf of the documents, each followed by '|'.
std::string DocumentText();

}  // namespace test_support

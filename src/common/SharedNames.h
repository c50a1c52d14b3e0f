// Names and numbers that more than one layer or process spells.
#pragma once

// The virtual host whose http requests go to the game over the tunnel.
inline constexpr char kTimeCapsuleHost[] = "timecapsule";
// The scheme that http://timecapsule/... requests are rewritten to on their
// way out of the web process; the UI process serves it.
inline constexpr char kTimeCapsuleInternalScheme[] = "skylume-timecapsule";

// The program's switch for page developers: the developer tools open with the
// page, and its context menu offers Inspect Element. Off without it.
inline constexpr char kDevToolsSwitch[] = "devtools";

// The program's switch for a shop that opens at once: the page loads with the
// popup hidden, and the game's show, hide and navigate messages apply. Without
// it those messages change nothing.
inline constexpr char kPreloadSwitch[] = "preload";

// Names of the messages between the web process extension and the UI
// process (WebKitUserMessage). Pages cannot send these.
#pragma once

// Extension → UI: a notice was sent; clear FollowerRunning.
inline constexpr const char* kMessageStopFollower = "skylume.stop-follower";

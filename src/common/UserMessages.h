// Names of the messages between the web process extension and the UI
// process (WebKitUserMessage). Pages cannot send these.
#pragma once

// Extension → UI: a notice was sent; clear FollowerRunning.
inline constexpr const char* kMessageStopFollower = "skylume.stop-follower";

// The scheme that http://timecapsule/... requests are rewritten to on their
// way out of the web process; the UI process serves it.
inline constexpr const char* kTimeCapsuleInternalScheme = "skylume-timecapsule";

// Names of the messages between the web process extension and the UI
// process (WebKitUserMessage). Pages cannot send these.
#pragma once

// Extension → UI: a notice was sent; clear FollowerRunning.
inline constexpr const char* kMessageStopFollower = "skylume.stop-follower";

// The scheme that http://timecapsule/... requests are rewritten to on their
// way out of the web process; the UI process serves it.
inline constexpr const char* kTimeCapsuleInternalScheme = "skylume-timecapsule";

// Initialisation data of the extension: a{sv} with this key holding the
// process's secret (a string), the mark the UI process trusts.
inline constexpr const char* kInitVouchSecret = "vouch-secret";

// Request headers of the time-capsule route. The page's own script layer
// puts a one-time token in kBodyTokenHeader; the extension swaps it for the
// secret in kVouchHeader, which the page never learns.
inline constexpr const char* kBodyTokenHeader = "X-Skylume-Body";
inline constexpr const char* kVouchHeader = "X-Skylume-Vouch";

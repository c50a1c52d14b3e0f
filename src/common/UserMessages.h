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

// Sub-frame load errors (FrameErrors.cpp in the extension, SubFrameErrors.cpp
// in the UI process).
// Extension → UI, "(ts)": frame id and address of a sub-frame request just
// sent; the UI pairs it with the resource of that address.
inline constexpr const char* kMessageFrameClaim = "skylume.frame-claim";
// UI → extension, "(tss)": frame id, failed address, error document to show
// in that frame if it still points at that address.
inline constexpr const char* kMessageFrameErrorPage = "skylume.frame-error-page";
// UI → extension, "(t)": the frame's claimed load ended without an error
// page; the frame may be claimed again.
inline constexpr const char* kMessageFrameRelease = "skylume.frame-release";

// Names of the messages between the web process extension and the UI
// process (WebKitUserMessage). Pages cannot send these.
#pragma once

#include <csignal>
#include <cstddef>

// Extension → UI: a notice was sent; clear FollowerRunning. Sent as a
// signal to the UI process, its parent, which also reaches it from a page
// whose view is being torn down; as a context message where the parent is
// not the program.
inline constexpr const char* kMessageStopFollower = "skylume.stop-follower";
inline constexpr int kStopFollowerSignal = SIGUSR1;
// Initialisation data of the extension: a{sv}, this key holding the UI
// process's pid (int32), the only process the signal goes to.
inline constexpr const char* kInitProgramPid = "program-pid";
// ... and this one the game's window the overlay serves (uint64), the one the
// page's messages go to while it is there.
inline constexpr const char* kInitGameWindow = "game-window";

// Request header of the time-capsule route: the id under which the web
// process sent the request's bytes (kMessageRequestBody) just before it.
inline constexpr const char* kRequestIdHeader = "X-Skylume-Request";

// Extension → UI (context), "(tsbay)": page id, request id, whether the body
// was over kMaxRequestBodyBytes (then no bytes), the body's bytes.
inline constexpr const char* kMessageRequestBody = "skylume.request-body";

// The largest request body the route carries; larger ones are declined.
inline constexpr size_t kMaxRequestBodyBytes = size_t{64} << 20;

// Each process's store of bodies waiting for their request (the web
// process's until the request goes out, the UI process's until its scheme
// handler asks): at most this many bytes and bodies, none kept longer than a
// request's time-out. One of the largest bodies always fits.
inline constexpr size_t kMaxStoredBodyBytes = size_t{128} << 20;
inline constexpr size_t kMaxStoredBodies = 256;
inline constexpr uint64_t kStoredBodyLifetimeMs = 5000;
static_assert(kMaxRequestBodyBytes <= kMaxStoredBodyBytes);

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

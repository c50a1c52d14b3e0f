/* The tunnel library's C interface: the four exports skylume binds by name
 * from libchanlink.so, and what the program relies on in each of them.
 *
 * A studio that ships its own tunnel library implements exactly these
 * functions (C linkage, default visibility); the stand-in built from
 * tools/chanlink implements them on an AF_UNIX stream socket
 * (tools/chanlink/README.md).
 *
 * Where the program looks for the library, in this order:
 *   1. libchanlink.so beside the program's executable,
 *   2. the bare name "libchanlink.so" (the dynamic loader's search path),
 *   3. "../libchanlink.so", relative to the program's working directory
 *      (not to the program).
 * A missing library, one that fails to load, or one without all four
 * exports leaves the tunnel unusable: the program runs and every data
 * request fails in the page.
 *
 * Address. The program connects once, lazily, on the first data request, to
 *   "ipc:///tmp/norvale/<tunnel id>_0.ipc"
 * where <tunnel id> is the launch argument's fifth value (1 to 19 decimal
 * digits), the same text for every user of the machine. What it denotes is
 * the library's business. The stand-in moves it into a folder of the
 * user's own, so that two users' games never meet: ipc://<folder>/<tunnel
 * id>_0.ipc, where <folder> is $XDG_RUNTIME_DIR/skylume when
 * XDG_RUNTIME_DIR is a private directory of this user, else
 * /tmp/skylume-<uid>; it dials nothing there unless the folder belongs to
 * the user and no one else may write into it. The game's end
 * (chanlink-server.h) listens in the same folder by default. Any other
 * "ipc://<path>" address the stand-in dials as it is.
 *
 * Frames. Every message in both directions is one frame, its total length
 * passed beside it (not inside it):
 *   offset 0  int32 little-endian  type  (0: request, or the reply to one)
 *   offset 4  int32 little-endian  id    (the request's id; a reply echoes it)
 *   offset 8  payload bytes, possibly none
 * The library does not look inside frames. The program sends requests of
 * type 0 with ids it counts from 1 and answers the page with the payload of
 * a type-0 reply carrying a pending id. An empty payload is a time-out: the
 * page gets status 500 "TIMEOUT." at once, so send at least one byte (an
 * all-default protobuf message, for one, encodes to none). It ignores frames
 * of another type, unknown ids and frames shorter than 8 bytes. A request
 * whose body is empty never reaches you: the page's request fails. Answer each request once: a
 * second reply to the same id is dropped once the first has reached the page, but may replace it
 * while the two are still on their way. A request not answered within 5000 ms is answered
 * "TIMEOUT." (status 500) in the page.
 *
 * Threads and re-entrancy (what the program relies on):
 *   - Connect and Send are called from one of the program's worker threads,
 *     never from the thread that delivers frames; they must not block for
 *     long (Connect may wait for the dial; Send must not wait for the peer).
 *   - The receive function may be called on any thread the library owns,
 *     one frame at a time per connection. The program copies what it keeps,
 *     so the data needs to live only during the call. It never calls Send
 *     or Connect from inside the receive function, but the library should
 *     allow Close there (the stand-in does).
 *   - Send has finished with the bytes when it returns.
 *
 * What a library should do with frames it cannot deliver (the stand-in does
 * both; a real library should too):
 *   - drop a frame not handed to the peer within 5000 ms of its Send: the
 *     program has told the page the request failed, and a late delivery
 *     would carry out what the page was told did not happen;
 *   - bound what it queues by bytes (the stand-in: 64 MiB and 4096 frames)
 *     and fail Send beyond that, instead of growing without limit while the
 *     game's side is down.
 */
#ifndef SKYLUME_CHANLINK_H
#define SKYLUME_CHANLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CHANLINK_EXPORT
#if defined(_WIN32) || defined(__CYGWIN__)
#define CHANLINK_EXPORT __declspec(dllexport)
#else
#define CHANLINK_EXPORT __attribute__((visibility("default")))
#endif
#endif

/* The request time-out of the program, and what a library keeps a frame. */
#define CHANLINK_REQUEST_TIMEOUT_MS 5000
/* What the stand-in queues per connection at most; Send fails beyond it. */
#define CHANLINK_STANDIN_QUEUE_BYTES ((64u << 20) + 8u)
#define CHANLINK_STANDIN_QUEUE_FRAMES 4096
/* Header bytes in front of every frame's payload. */
#define CHANLINK_FRAME_HEADER_BYTES 8
/* The address format; %s is the tunnel id. */
#define CHANLINK_ADDRESS_FORMAT "ipc:///tmp/norvale/%s_0.ipc"

/* Called once per incoming frame with the connection's handle, the whole
 * frame and its length in bytes. */
typedef void (*ChanlinkReceive)(int32_t handle, const uint8_t* data, int32_t length);

/* Must be present; the program never calls it. The stand-in returns 0. */
CHANLINK_EXPORT int32_t Start(void);

/* Connects to address and registers receive for the connection's frames.
 * Returns a positive handle, valid for Send for the rest of the process
 * (across restarts of the game's side), or 0 when no one listens at
 * address or the arguments are invalid. */
CHANLINK_EXPORT int32_t Connect(const char* address, ChanlinkReceive receive);

/* Queues one frame of length bytes for the peer. 0 once queued; any other
 * value means the frame will not be sent (unknown handle, bad arguments, or
 * the queue full; the stand-in returns an errno value). */
CHANLINK_EXPORT int32_t Send(int32_t handle, const uint8_t* data, int32_t length);

/* Must be present; the program never calls it. The stand-in closes the
 * connection: 0 when the handle was open, and no deliveries after it. */
CHANLINK_EXPORT int32_t Close(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* SKYLUME_CHANLINK_H */

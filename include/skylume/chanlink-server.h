/* The game's end of the stand-in tunnel (libskylume-chanlink-server).
 *
 * skylume dials the tunnel address once, on the page's first data request
 * (see chanlink.h for the address and the frame layout). With the stand-in
 * libchanlink.so, the game listens there with this library, receives the
 * program's request frames with their ids and replies to them, in any order
 * and from any thread. A game that ships its own tunnel library uses that
 * library's server side instead.
 *
 * One program at a time: while one is connected, another connection is
 * closed unread, as is one from a process of another user.
 *
 * Threads: the receive function runs on the server's own thread, one frame
 * at a time. skylume_chanlink_server_reply and _send_raw may be called from
 * any thread, concurrently, also from inside the receive function.
 * skylume_chanlink_server_close must not be called from inside it.
 *
 * Versions, structs and errors follow the rules in skylume/common.h, as in
 * libskylume-host: fill the options with SKYLUME_INIT first; calls return a
 * SkylumeStatus and explain a failure in a SkylumeError.
 */
#ifndef SKYLUME_CHANLINK_SERVER_H
#define SKYLUME_CHANLINK_SERVER_H

#include <skylume/common.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SKYLUME_CHANLINK_SERVER_API
#if defined(SKYLUME_STATIC)
#define SKYLUME_CHANLINK_SERVER_API
#elif defined(SKYLUME_CHANLINK_SERVER_BUILDING)
#define SKYLUME_CHANLINK_SERVER_API SKYLUME_EXPORT_
#else
#define SKYLUME_CHANLINK_SERVER_API SKYLUME_IMPORT_
#endif
#endif

/* Frames larger than this are neither accepted nor sent. */
#define SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES (256u << 20)

typedef struct SkylumeChanlinkServer SkylumeChanlinkServer;

/* One frame from the program. A frame shorter than the 8-byte header is
 * malformed: type and id are 0 and payload holds all its bytes. payload is
 * valid during the receive call only. */
typedef struct SkylumeChanlinkFrame {
  int32_t type;
  int32_t id;
  const uint8_t* payload;
  size_t length;
  bool malformed;
} SkylumeChanlinkFrame;

/* server is the one the frame came to, ready for replies (also before
 * skylume_chanlink_server_listen has returned). */
typedef void (*SkylumeChanlinkReceive)(void* context, SkylumeChanlinkServer* server,
                                       const SkylumeChanlinkFrame* frame);

typedef struct SkylumeChanlinkServerOptions {
  uint32_t size; /* SKYLUME_INIT */
  /* 1 to 19 letters, digits, '-' or '_' (the program dials digits only). */
  const char* tunnel_id;
  /* NULL: this user's folder, where the stand-in dials the program's
   * address (chanlink.h): $XDG_RUNTIME_DIR/skylume when XDG_RUNTIME_DIR is a
   * private directory of this user, else /tmp/skylume-<uid>. The program
   * and the game must see the same XDG_RUNTIME_DIR (the program inherits
   * the game's environment). Created 0700 when absent; an existing one must
   * be a real directory of this user that no one else can write into. A
   * socket file left there by a server that died is removed; one someone
   * still listens on is not. */
  const char* directory;
  SkylumeChanlinkReceive receive; /* required */
  void* context;                  /* handed to receive */
} SkylumeChanlinkServerOptions;

/* Starts listening; *server is set on success. */
SKYLUME_CHANLINK_SERVER_API SkylumeStatus
skylume_chanlink_server_listen(const SkylumeChanlinkServerOptions* options,
                               SkylumeChanlinkServer** server, SkylumeError* error);

/* Sends the frame (type, id, payload) to the program. payload may be NULL
 * when length is 0. SKYLUME_OK once written or queued. Fails when no
 * program is connected (a reply belongs to the connection its request came
 * on; what waited for a program that went away goes with it). When 256 MiB
 * or 4096 frames already wait, waits at most a second for room, or fails at
 * once inside the receive function. */
SKYLUME_CHANLINK_SERVER_API SkylumeStatus
skylume_chanlink_server_reply(SkylumeChanlinkServer* server, int32_t type, int32_t id,
                              const void* payload, size_t length, SkylumeError* error);

/* Sends bytes as one message with no header added (for tests of malformed
 * frames). */
SKYLUME_CHANLINK_SERVER_API SkylumeStatus skylume_chanlink_server_send_raw(
    SkylumeChanlinkServer* server, const void* bytes, size_t length, SkylumeError* error);

/* "ipc://<directory>/<tunnel id>_0.ipc"; valid until the server is closed. */
SKYLUME_CHANLINK_SERVER_API const char* skylume_chanlink_server_address(
    const SkylumeChanlinkServer* server);

/* Stops listening, waits for the receive thread to leave and frees the
 * server (and its socket file). The program's tunnel handle stays valid: it
 * reconnects when a server listens at the address again. NULL is ignored. */
SKYLUME_CHANLINK_SERVER_API void skylume_chanlink_server_close(SkylumeChanlinkServer* server);

#ifdef __cplusplus
}
#endif

#endif /* SKYLUME_CHANLINK_SERVER_H */

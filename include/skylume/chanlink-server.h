/* The game's end of the stand-in tunnel (libskylume-chanlink-server).
 *
 * skylume dials the tunnel address once, on the page's first data request
 * (see chanlink.h for the address and the frame layout). With the stand-in
 * libchanlink.so, the game listens there with this library, receives the
 * program's request frames with their ids and replies to them, in any order
 * and from any thread. A game that ships its own tunnel library uses that
 * library's server side instead.
 *
 * Threads: the receive function runs on the server's own thread, one frame
 * at a time. chanlink_server_reply and chanlink_server_send_raw may be called
 * from any thread, concurrently, also from inside the receive function.
 * chanlink_server_close must not be called from inside it.
 *
 * Errors: every call returns 0 or a negative CHANLINK_SERVER_E_* code; where
 * a call takes an error buffer it gets a sentence saying why. Nothing is
 * printed.
 */
#ifndef SKYLUME_CHANLINK_SERVER_H
#define SKYLUME_CHANLINK_SERVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CHANLINK_SERVER_API
#define CHANLINK_SERVER_API __attribute__((visibility("default")))
#endif

enum {
  CHANLINK_SERVER_OK = 0,
  CHANLINK_SERVER_E_INVALID = -1,   /* a null or malformed argument */
  CHANLINK_SERVER_E_DIRECTORY = -2, /* the socket directory is unsafe or cannot be made */
  CHANLINK_SERVER_E_IN_USE = -3,    /* another server listens at the address */
  CHANLINK_SERVER_E_LISTEN = -4,    /* the transport refused to listen */
  CHANLINK_SERVER_E_SEND = -5,      /* the frame could not be queued for the program */
  CHANLINK_SERVER_E_TOO_LARGE = -6  /* over CHANLINK_SERVER_MAX_FRAME_BYTES */
};

/* Frames larger than this are neither accepted nor sent. */
#define CHANLINK_SERVER_MAX_FRAME_BYTES (256u << 20)

typedef struct ChanlinkServer ChanlinkServer;

/* One frame from the program. A frame shorter than the 8-byte header is
 * malformed: type and id are 0 and payload holds all its bytes. payload is
 * valid during the receive call only. */
typedef struct ChanlinkFrame {
  int32_t type;
  int32_t id;
  const uint8_t* payload;
  size_t length;
  int malformed;
} ChanlinkFrame;

/* server is the one the frame came to, ready for replies (also before
 * chanlink_server_listen has returned). */
typedef void (*ChanlinkServerReceive)(void* context, ChanlinkServer* server,
                                      const ChanlinkFrame* frame);

typedef struct ChanlinkServerOptions {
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
  ChanlinkServerReceive receive; /* required */
  void* context;                 /* handed to receive */
} ChanlinkServerOptions;

/* Starts listening. On success *server is set and 0 returned; otherwise a
 * negative code and, when error is not NULL, the reason in error. */
CHANLINK_SERVER_API int chanlink_server_listen(const ChanlinkServerOptions* options,
                                               ChanlinkServer** server, char* error,
                                               size_t error_size);

/* Sends the frame (type, id, payload) to the program. payload may be NULL
 * when length is 0. Waits at most a second for room; 0 once queued. */
CHANLINK_SERVER_API int chanlink_server_reply(ChanlinkServer* server, int32_t type, int32_t id,
                                              const void* payload, size_t length);

/* Sends bytes as one message with no header added (for tests of malformed
 * frames). */
CHANLINK_SERVER_API int chanlink_server_send_raw(ChanlinkServer* server, const void* bytes,
                                                 size_t length);

/* "ipc://<directory>/<tunnel id>_0.ipc"; valid until the server is closed. */
CHANLINK_SERVER_API const char* chanlink_server_address(const ChanlinkServer* server);

/* Stops listening, waits for the receive thread to leave and frees the
 * server (and its socket file). The program's tunnel handle stays valid: it
 * reconnects when a server listens at the address again. NULL is ignored. */
CHANLINK_SERVER_API void chanlink_server_close(ChanlinkServer* server);

#ifdef __cplusplus
}
#endif

#endif /* SKYLUME_CHANLINK_SERVER_H */

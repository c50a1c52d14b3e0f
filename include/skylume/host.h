/* libskylume-host: the game's side of skylume, in C.
 *
 * A game hosts skylume in five steps (docs/game-integration.md; installed
 * as /usr/share/doc/libskylume-dev/game-integration.md):
 *   1. skylume_host_open: a connection of the kit's own to the X display.
 *   2. A host window: skylume_host_create_window makes one (the game may
 *      draw into it), or skylume_host_adopt_window marks the game's own
 *      window (SDL, GLFW, Xlib) with the class skylume looks for.
 *   3. skylume_host_start: the launch argument composed from a
 *      SkylumeLaunch, checked with the program's own rules, and the program
 *      started over the window. skylume_host_reap learns of its end.
 *   4. Messages from the page arrive on the kit's connection, for a created
 *      and an adopted window alike, and reach the callbacks: either on a
 *      thread of the kit's (skylume_host_run_callback_thread), or in the
 *      game's loop (poll skylume_host_fd, call skylume_host_dispatch). The
 *      game's toolkit need not hand over any X event.
 *   5. skylume_host_frame_move and skylume_host_exit send to skylume's popup
 *      and return its result; with SkylumeLaunch.preload, skylume_host_show,
 *      skylume_host_hide and skylume_host_navigate open and close a page
 *      kept loaded.
 *
 * Versions, structs and errors follow the rules in skylume/common.h: fill
 * every struct passed in with SKYLUME_INIT first; calls return a
 * SkylumeStatus and explain a failure in a SkylumeError.
 *
 * Threads:
 *   - dispatch and handle_event run the callbacks on the calling thread; call
 *     them from one thread at a time (the game's loop). With the callback
 *     thread, the callbacks run there instead (dispatch still may be called:
 *     it then finds nothing or takes turns with it), so a page's send is
 *     answered at once, not at the game's next frame.
 *   - The sends (frame_move, exit, browser_command, show, hide, navigate,
 *     send, send_copy_data) may be called from any thread, also while another
 *     thread dispatches; one send runs at a time. A send blocks until
 *     skylume's window procedure has answered, or until the popup is gone.
 *     While it waits on the thread that dispatches an own window, it keeps
 *     answering the page's messages (as a Win32 thread inside SendMessage
 *     does), so the callbacks may then run inside the send.
 *   - Callbacks must not send or dispatch (SKYLUME_E_BUSY); hand work to the
 *     game's loop instead.
 *   - start, reap and close: from the thread that owns the host.
 */
#ifndef SKYLUME_HOST_H
#define SKYLUME_HOST_H

#include <skylume/common.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SKYLUME_HOST_API
#if defined(SKYLUME_STATIC)
#define SKYLUME_HOST_API
#elif defined(SKYLUME_HOST_BUILDING)
#define SKYLUME_HOST_API SKYLUME_EXPORT_
#else
#define SKYLUME_HOST_API SKYLUME_IMPORT_
#endif
#endif

/* The program's limits. */
#define SKYLUME_HOST_CLASS "ZEPRA_HOST_WINDOW" /* the class skylume looks for */
#define SKYLUME_POPUP_CLASS "SKYLUME"          /* WM_CLASS class of skylume's popup */
#define SKYLUME_TUNNEL_ID_MAX 19               /* decimal digits */
#define SKYLUME_URL_MAX 499                    /* bytes of the start address */
#define SKYLUME_COMMAND_LINE_MAX \
  499 /* bytes after the program name, switches and blanks included */
#define SKYLUME_MAX_PAYLOAD (64u << 20) /* copy-data bytes either way */

/* Message numbers and codes. */
#define SKYLUME_MSG_NOTICE 0x7F     /* ClientNotice: wparam is the code */
#define SKYLUME_MSG_COPYDATA 74     /* WM_COPYDATA */
#define SKYLUME_MSG_COMMAND 273     /* WM_COMMAND */
#define SKYLUME_NOTICE_TRUE 200     /* PostClientMsg(1) */
#define SKYLUME_NOTICE_FALSE 201    /* PostClientMsg(0) */
#define SKYLUME_NOTICE_CALLBACK 202 /* callback2game() */
#define SKYLUME_TEXT_WPARAM 206     /* ClientStringCopy */
#define SKYLUME_TEXT_DWDATA 400
#define SKYLUME_FRAME_MOVE_DWDATA 50001 /* FrameMoveCopy */
#define SKYLUME_EXIT_COMMAND 105        /* ExitCommand's low word */
/* Since 1.1, acted on only with SkylumeLaunch.preload: */
#define SKYLUME_MSG_SHOW 0x8101       /* show the preloaded popup */
#define SKYLUME_MSG_HIDE 0x8102       /* hide it, page kept */
#define SKYLUME_NAVIGATE_DWDATA 50002 /* copy-data: load the address in it */
#define SKYLUME_PRELOAD_DONE 1        /* what the popup answers when it acted */

typedef unsigned long SkylumeWindow; /* an X11 window id */
typedef struct SkylumeHost SkylumeHost;

/* The library's version, SKYLUME_VERSION_NUMBER(major, minor, patch): it may
 * be newer than the SKYLUME_HOST_VERSION the game was built with. */
SKYLUME_HOST_API uint32_t skylume_host_version(void);

/* A short name of a status ("SKYLUME_E_GONE"); never NULL. */
SKYLUME_HOST_API const char* skylume_status_name(SkylumeStatus status);

/* ---- The launch argument -------------------------------------------- */

typedef struct SkylumeLaunch {
  uint32_t size; /* SKYLUME_INIT */
  /* The popup's top-left corner, from the outer top-left corner of the host
   * window (its window manager frame, if it has one, as Win32's
   * GetWindowRect measures), and its size. To place it over the client
   * area, add skylume_host_frame_extents' left and top. */
  int32_t offset_x, offset_y, width, height;
  /* 1 to 19 decimal digits; names the tunnel (chanlink.h). */
  const char* tunnel_id;
  /* The start address; NULL or "" lets the program fall back. It may not
   * contain "[cef]". */
  const char* url;
  /* Switches after the argument: "--url=..." when not NULL (overrides url),
   * "--use-views" when set (the page in a framed window of its own), then
   * extra_args (a NULL-terminated list, may be NULL). They count towards
   * SKYLUME_COMMAND_LINE_MAX. */
  const char* url_switch;
  bool use_views;
  const char* const* extra_args;
  /* Since 1.1. "--preload" after the switches above: the page loads and lays
   * out with the popup hidden (unmapped), and skylume_host_show,
   * skylume_host_hide and skylume_host_navigate apply; the program's other
   * behaviour stays (it still ends on a notice or when the host window goes).
   * Counts towards SKYLUME_COMMAND_LINE_MAX. */
  bool preload;
} SkylumeLaunch;

/* Composes the launch argument ("<x>[cef]<y>[cef]<w>[cef]<h>[cef]<id>[cef]
 * <url>[cef]") into out and checks it with the program's parser and limits;
 * a refusal says which rule it breaks (SKYLUME_E_LAUNCH). *length, when not
 * NULL, gets the argument's length; out needs one byte more. */
SKYLUME_HOST_API SkylumeStatus skylume_launch_argument(const SkylumeLaunch* launch, char* out,
                                                       size_t size, size_t* length,
                                                       SkylumeError* error);

/* ---- The host ---------------------------------------------------------- */

/* A message from the program, handed to SkylumeCallbacks.message. */
typedef struct SkylumeMessage {
  uint32_t msg, wparam, lparam; /* plain message; msg is 74 for copy-data */
  bool is_copy_data;
  uint32_t dwdata;
  const uint8_t* data; /* copy-data bytes, valid during the call */
  size_t length;
} SkylumeMessage;

typedef struct SkylumeCallbacks {
  uint32_t size; /* SKYLUME_INIT */
  void* context; /* handed to every callback */
  /* A ClientNotice (code 200, 201 or 202). The program ends by itself about
   * 200 ms later; it does not wait for the game. */
  void (*notice)(void* context, uint32_t code);
  /* A ClientStringCopy: the page's text as UTF-8 bytes, no terminator,
   * valid during the call. */
  void (*text)(void* context, const char* utf8, size_t length);
  /* Every message not taken by notice or text (all of them when those are
   * NULL); the result goes back to the sender. */
  int32_t (*message)(void* context, const SkylumeMessage* message);
  /* The host window made by skylume_host_create_window is gone: destroyed,
   * or closed by its close button (which the kit answers by destroying it;
   * the program then ends by itself). */
  void (*closed)(void* context);
} SkylumeCallbacks;

/* display_name NULL: $DISPLAY. callbacks may be NULL (messages answered 0). */
SKYLUME_HOST_API SkylumeHost* skylume_host_open(const char* display_name,
                                                const SkylumeCallbacks* callbacks,
                                                SkylumeError* error);
/* Closes the kit's connections. A window the kit created goes with them
 * (and a running program then ends by itself); an adopted window stays, and
 * so does the program over it. NULL is ignored. */
SKYLUME_HOST_API void skylume_host_close(SkylumeHost* host);

typedef struct SkylumeWindowOptions {
  uint32_t size;               /* SKYLUME_INIT */
  int32_t x, y, width, height; /* where to ask for it; width and height > 0 */
  const char* title;           /* UTF-8; NULL: none */
  uint32_t background_rgb;     /* 0xRRGGBB */
} SkylumeWindowOptions;

/* Creates and maps the host window on the kit's connection, class
 * ZEPRA_HOST_WINDOW, and waits until it is mapped so that the program will
 * find it. Its messages arrive through skylume_host_dispatch. */
SKYLUME_HOST_API SkylumeStatus skylume_host_create_window(SkylumeHost* host,
                                                          const SkylumeWindowOptions* options,
                                                          SkylumeWindow* window,
                                                          SkylumeError* error);
/* Marks a window the game created as the host (WM_CLASS ZEPRA_HOST_WINDOW;
 * set it before mapping the window if the window manager should see it), and
 * names a message window of the kit's on it (the window property
 * _SKYLUME_MESSAGE_WINDOW, docs/window-messages.md): the program's messages
 * then arrive on the kit's connection, not the game's. Adopt before
 * skylume_host_start. skylume_host_close removes the name. */
SKYLUME_HOST_API SkylumeStatus skylume_host_adopt_window(SkylumeHost* host, SkylumeWindow window,
                                                         SkylumeError* error);
SKYLUME_HOST_API SkylumeWindow skylume_host_window(const SkylumeHost* host);
/* Destroys the window made by skylume_host_create_window. */
SKYLUME_HOST_API SkylumeStatus skylume_host_destroy_window(SkylumeHost* host, SkylumeError* error);

/* How far the host window's outer rectangle (its window manager frame, from
 * which the launch offsets count) reaches beyond its client area on each
 * side, in pixels: the frame and the window's own border; 0 for a window
 * with neither. */
typedef struct SkylumeFrameExtents {
  int32_t left, right, top, bottom;
} SkylumeFrameExtents;

/* The host window's frame as it is now (it changes with fullscreen, or when
 * the window manager restarts): measured from the window tree the way the
 * program measures the outer rectangle. A popup at offsets (left + x, top +
 * y) covers the client area's point (x, y). */
SKYLUME_HOST_API SkylumeStatus skylume_host_frame_extents(SkylumeHost* host,
                                                          SkylumeFrameExtents* extents,
                                                          SkylumeError* error);

/* The kit's connection: readable when skylume_host_dispatch has work. */
SKYLUME_HOST_API int skylume_host_fd(const SkylumeHost* host);
/* Handles every event that is waiting, without blocking. */
SKYLUME_HOST_API SkylumeStatus skylume_host_dispatch(SkylumeHost* host, SkylumeError* error);
/* From now on a thread of the kit's dispatches the kit's connection and runs
 * the callbacks, until skylume_host_close (which must not be called from a
 * callback). Calling it again does nothing. */
SKYLUME_HOST_API SkylumeStatus skylume_host_run_callback_thread(SkylumeHost* host,
                                                                SkylumeError* error);
/* An XEvent* the game received on its own connection: true when it was one
 * of the window messages (handled and answered), false when it is the
 * game's. Only a program that ignores the message window sends to the
 * game's own window; a game may still hand its events over for it. */
SKYLUME_HOST_API bool skylume_host_handle_event(SkylumeHost* host, const void* xevent);

/* ---- The program --------------------------------------------------------- */

typedef struct SkylumeStart {
  uint32_t size; /* SKYLUME_INIT */
  /* The program; NULL: "skylume" beside the calling executable. A relative
   * path is taken from the caller's working directory. */
  const char* program;
  /* The program's working directory (where it reads Mouse/arrow.cur and
   * "../libchanlink.so"); NULL: the caller's. */
  const char* working_directory;
  /* NAME=VALUE entries added to (or replacing in) the caller's environment;
   * NULL-terminated, may be NULL. */
  const char* const* environment;
  /* The program's stdout goes to the caller's stderr. */
  bool stdout_to_stderr;
} SkylumeStart;

/* Starts the program over the host window with the launch argument (its
 * stdin is /dev/null; signal dispositions default, and only SIGUSR1, the
 * page's stop notice, blocked until the program handles it). A refused
 * argument starts nothing. start may be NULL. */
SKYLUME_HOST_API SkylumeStatus skylume_host_start(SkylumeHost* host, const SkylumeLaunch* launch,
                                                  const SkylumeStart* start, pid_t* pid,
                                                  SkylumeError* error);
/* The same with args after the program's name as they are (NULL-terminated,
 * may be NULL), unchecked: for a game that composes its own argument, or a
 * test of one the program must refuse. */
SKYLUME_HOST_API SkylumeStatus skylume_host_start_args(SkylumeHost* host, const char* const* args,
                                                       const SkylumeStart* start, pid_t* pid,
                                                       SkylumeError* error);

typedef struct SkylumeExit {
  int signal; /* the signal that ended it, or 0 */
  int code;   /* its exit code when signal is 0 */
} SkylumeExit;

/* *ended tells whether the program has ended (then *exit is filled and the
 * process reaped); block waits for the end. Call it on SIGCHLD or from the
 * loop. exit may be NULL. */
SKYLUME_HOST_API SkylumeStatus skylume_host_reap(SkylumeHost* host, bool block, bool* ended,
                                                 SkylumeExit* exit, SkylumeError* error);
/* Sends sig to the running program. */
SKYLUME_HOST_API SkylumeStatus skylume_host_signal(SkylumeHost* host, int sig, SkylumeError* error);

/* ---- Messages to skylume's popup ------------------------------------------ */

/* The popup: a top-level window of class SKYLUME. (The program also has an
 * unmapped leader window and, with --use-views or developer tools, framed
 * windows, all of instance "skylume": match the class.) */
SKYLUME_HOST_API SkylumeStatus skylume_host_find_popup(SkylumeHost* host, SkylumeWindow* popup,
                                                       SkylumeError* error);

/* FrameMoveCopy: the popup's top-left corner to screen point (x, y) at its
 * launch size. The program's follower puts it back over the host window
 * within about 100 ms: this is a jump, not a new offset. */
SKYLUME_HOST_API SkylumeStatus skylume_host_frame_move(SkylumeHost* host, int32_t x, int32_t y,
                                                       int32_t* result, SkylumeError* error);
/* ExitCommand (WM_COMMAND, low word 105): the page goes, but the program
 * lives on until the host window is gone. */
SKYLUME_HOST_API SkylumeStatus skylume_host_exit(SkylumeHost* host, uint16_t high_word,
                                                 int32_t* result, SkylumeError* error);
/* WM_COMMAND with another low word than 105. skylume gives every such
 * command the default processing: nothing changes and *result is 0 (26701
 * does not open the developer tools; only the --devtools switch does). For
 * tests of that rule; a game has no use for it. */
SKYLUME_HOST_API SkylumeStatus skylume_host_browser_command(SkylumeHost* host, uint16_t command,
                                                            uint16_t high_word, int32_t* result,
                                                            SkylumeError* error);
/* Since 1.1: the shop that opens at once. For a program started with
 * SkylumeLaunch.preload: show the popup over the host window (the page as it
 * is, already laid out), hide it again (the page stays loaded and running),
 * or load another address in it, hidden or shown (url: UTF-8, 1 to
 * SKYLUME_URL_MAX bytes; SKYLUME_E_INVALID otherwise). Each returns once the
 * program has taken the request; SKYLUME_E_UNSUPPORTED when the program
 * changed nothing: it runs without preload, or is older than 1.1. */
SKYLUME_HOST_API SkylumeStatus skylume_host_show(SkylumeHost* host, SkylumeError* error);
SKYLUME_HOST_API SkylumeStatus skylume_host_hide(SkylumeHost* host, SkylumeError* error);
SKYLUME_HOST_API SkylumeStatus skylume_host_navigate(SkylumeHost* host, const char* url,
                                                     SkylumeError* error);

/* Any plain or copy-data message; *result is the window procedure's answer. */
SKYLUME_HOST_API SkylumeStatus skylume_host_send(SkylumeHost* host, uint32_t msg, uint32_t wparam,
                                                 uint32_t lparam, int32_t* result,
                                                 SkylumeError* error);
SKYLUME_HOST_API SkylumeStatus skylume_host_send_copy_data(SkylumeHost* host, uint32_t wparam,
                                                           uint32_t dwdata, const void* data,
                                                           size_t length, int32_t* result,
                                                           SkylumeError* error);

#ifdef __cplusplus
}
#endif

#endif /* SKYLUME_HOST_H */

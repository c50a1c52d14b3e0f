/* A minimal game that hosts skylume: a plain X11 window (drag it with the
 * mouse, the page follows), what the page sends printed on stdout, and its
 * data requests answered over the stand-in tunnel.
 *
 *   minimal-game [PAGE-URL [PROGRAM]]
 *
 * PAGE-URL defaults to minimal-game.html beside this executable, PROGRAM to
 * skylume beside it. Build: cc minimal-game.c $(pkg-config --cflags --libs
 * skylume-host skylume-chanlink-server x11), or with CMake:
 * find_package(skylume-host 1) and link skylume::host skylume::chanlink-server.
 */
#define _DEFAULT_SOURCE /* readlink, PATH_MAX under -std=c11 */
#include <X11/Xlib.h>
#include <limits.h>
#include <poll.h>
#include <skylume/chanlink-server.h>
#include <skylume/host.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void on_notice(void* context, uint32_t code) {
  (void)context;
  printf("notice: %u\n", code); /* 200, 201 or 202: the overlay ends itself */
  fflush(stdout);
}

static void on_text(void* context, const char* utf8, size_t length) {
  (void)context;
  printf("text: %.*s\n", (int)length, utf8);
  fflush(stdout);
}

/* On the tunnel's thread: answer each request (type 0) with its id. */
static void on_request(void* context, SkylumeChanlinkServer* server,
                       const SkylumeChanlinkFrame* frame) {
  (void)context;
  if (frame->malformed || frame->type != 0) return;
  char reply[256];
  int n = snprintf(reply, sizeof reply, "game says: %.*s",
                   (int)(frame->length < 200 ? frame->length : 200), (const char*)frame->payload);
  printf("request %d (%zu bytes)\n", frame->id, frame->length);
  fflush(stdout);
  skylume_chanlink_server_reply(server, 0, frame->id, reply, (size_t)n, NULL);
}

static int fail(const char* what, const SkylumeError* error) {
  fprintf(stderr, "minimal-game: %s: %s\n", what, error->message);
  return 1;
}

int main(int argc, char** argv) {
  /* The library may be newer than these headers, never of another major. */
  if (skylume_host_version() >> 16 != SKYLUME_HOST_VERSION_MAJOR) {
    fprintf(stderr, "minimal-game: libskylume-host %u.%u.%u is not of major version %d\n",
            skylume_host_version() >> 16, (skylume_host_version() >> 8) & 0xff,
            skylume_host_version() & 0xff, SKYLUME_HOST_VERSION_MAJOR);
    return 1;
  }
  char here[PATH_MAX] = ".", url[PATH_MAX + 32];
  ssize_t n = readlink("/proc/self/exe", here, sizeof here - 1);
  if (n > 0) {
    here[n] = '\0';
    *strrchr(here, '/') = '\0';
  }
  snprintf(url, sizeof url, "file://%s/minimal-game.html", here);
  const char* page = argc > 1 ? argv[1] : url;
  const char* program = argc > 2 ? argv[2] : NULL;

  /* The game's own window, as SDL, GLFW or the game's engine would make it. */
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "minimal-game: no X display\n");
    return 1;
  }
  Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 960, 640, 0, 0, 0x303840);
  XStoreName(display, window, "minimal game");
  XSelectInput(display, window, ButtonPressMask | Button1MotionMask | StructureNotifyMask);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);

  /* The kit marks it as skylume's host; the page's messages arrive on the
   * kit's own connection and reach the callbacks on the kit's thread, at
   * once: this loop never sees them. */
  SkylumeError error = {0};
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.notice = on_notice;
  callbacks.text = on_text;
  XSync(display, False); /* the kit's own connection must see the window */
  SkylumeHost* host = skylume_host_open(NULL, &callbacks, &error);
  if (host == NULL) return fail("open", &error);
  if (skylume_host_adopt_window(host, window, &error) != SKYLUME_OK) return fail("adopt", &error);
  if (skylume_host_run_callback_thread(host, &error) != SKYLUME_OK) return fail("thread", &error);
  XMapWindow(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);

  /* The tunnel: listen before the program starts, it dials on its first
   * request. */
  char tunnel_id[16];
  snprintf(tunnel_id, sizeof tunnel_id, "%d", (int)getpid());
  SkylumeChanlinkServerOptions tunnel;
  SKYLUME_INIT(&tunnel);
  tunnel.tunnel_id = tunnel_id;
  tunnel.receive = on_request;
  SkylumeChanlinkServer* server = NULL;
  if (skylume_chanlink_server_listen(&tunnel, &server, &error) != SKYLUME_OK) {
    return fail("tunnel", &error);
  }

  /* Offsets count from the frame's outer corner: add the frame's left and
   * top edges to put the popup 40 px into the client area. */
  SkylumeFrameExtents frame;
  if (skylume_host_frame_extents(host, &frame, &error) != SKYLUME_OK) return fail("frame", &error);
  printf("frame extents %d %d %d %d\n", frame.left, frame.right, frame.top, frame.bottom);

  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.offset_x = frame.left + 40;
  launch.offset_y = frame.top + 40;
  launch.width = 640;
  launch.height = 400;
  launch.tunnel_id = tunnel_id;
  launch.url = page;
  SkylumeStart start;
  SKYLUME_INIT(&start);
  start.program = program;
  pid_t pid = 0;
  if (skylume_host_start(host, &launch, &start, &pid, &error) != SKYLUME_OK) {
    return fail("start", &error);
  }
  printf("started skylume (pid %d)\n", (int)pid);
  fflush(stdout);

  int drag_x = 0, drag_y = 0, running = 1, status = 0;
  while (running) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == ButtonPress) {
        drag_x = event.xbutton.x;
        drag_y = event.xbutton.y;
      } else if (event.type == MotionNotify) {
        XMoveWindow(display, window, event.xmotion.x_root - drag_x, event.xmotion.y_root - drag_y);
      } else if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == delete_window) {
        XDestroyWindow(display, window); /* skylume ends when its host is gone */
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
        window = 0;
      }
    }
    SkylumeExit exit_status;
    bool ended = false;
    if (skylume_host_reap(host, false, &ended, &exit_status, NULL) == SKYLUME_OK && ended) {
      printf("skylume ended (code %d, signal %d)\n", exit_status.code, exit_status.signal);
      status = exit_status.signal != 0 ? 1 : 0;
      running = 0;
    }
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    if (running) poll(&fd, 1, 100);
  }
  skylume_chanlink_server_close(server);
  skylume_host_close(host);
  XCloseDisplay(display);
  return status;
}

/* A GLFW 3 game that hosts skylume over its own window: the page's texts
 * and notices printed on stdout as "text: <utf8>" and "notice: <code>".
 * Keys: F fullscreen on and off, M moves the popup (FrameMoveCopy), Escape
 * takes the page away (ExitCommand). It ends when the program ends.
 *
 *   glfw-game PAGE-URL PROGRAM
 *
 * Build: cc glfw-game.c $(pkg-config --cflags --libs skylume-host glfw3 gl x11)
 */
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <skylume/host.h>
#include <stdio.h>
#include <unistd.h>

/* On the kit's callback thread, as soon as the page sends. */
static void on_notice(void* context, uint32_t code) {
  (void)context;
  printf("notice: %u\n", code);
  fflush(stdout);
}

static void on_text(void* context, const char* utf8, size_t length) {
  (void)context;
  printf("text: %.*s\n", (int)length, utf8);
  fflush(stdout);
}

static int fail(const char* what, const SkylumeError* error) {
  fprintf(stderr, "glfw-game: %s: %s\n", what, error->message);
  return 1;
}

static SkylumeHost* g_host;
static int g_windowed[4] = {100, 100, 960, 640};

static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  (void)scancode;
  (void)mods;
  if (action != GLFW_PRESS) return;
  if (key == GLFW_KEY_F) {
    if (glfwGetWindowMonitor(window) == NULL) {
      glfwGetWindowPos(window, &g_windowed[0], &g_windowed[1]);
      glfwGetWindowSize(window, &g_windowed[2], &g_windowed[3]);
      GLFWmonitor* monitor = glfwGetPrimaryMonitor();
      const GLFWvidmode* mode = glfwGetVideoMode(monitor);
      glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
      glfwSetWindowMonitor(window, NULL, g_windowed[0], g_windowed[1], g_windowed[2], g_windowed[3],
                           0);
    }
  } else if (key == GLFW_KEY_M) {
    int x = 0, y = 0;
    glfwGetWindowPos(window, &x, &y);
    skylume_host_frame_move(g_host, x + 80, y + 80, NULL, NULL);
  } else if (key == GLFW_KEY_ESCAPE) {
    skylume_host_exit(g_host, 0, NULL, NULL);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: glfw-game PAGE-URL PROGRAM\n");
    return 2;
  }
  if (!glfwInit()) {
    fprintf(stderr, "glfw-game: GLFW cannot start\n");
    return 1;
  }
  /* Hidden until the kit marked it, so that a window manager sees the class. */
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(960, 640, "glfw game", NULL, NULL);
  int drawing = window != NULL;
  if (window == NULL) { /* no OpenGL here: a window without a context */
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window = glfwCreateWindow(960, 640, "glfw game", NULL, NULL);
  }
  if (window == NULL) {
    fprintf(stderr, "glfw-game: no window\n");
    return 1;
  }
  XSync(glfwGetX11Display(), False); /* the kit's connection must see it */

  SkylumeError error = {0};
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.notice = on_notice;
  callbacks.text = on_text;
  g_host = skylume_host_open(NULL, &callbacks, &error);
  if (g_host == NULL) return fail("open", &error);
  /* The page's messages go to the kit's own connection (GLFW never hands out
   * its X events) and are answered on the kit's thread. */
  if (skylume_host_adopt_window(g_host, glfwGetX11Window(window), &error) != SKYLUME_OK) {
    return fail("adopt", &error);
  }
  if (skylume_host_run_callback_thread(g_host, &error) != SKYLUME_OK) return fail("thread", &error);
  glfwShowWindow(window);
  glfwSetKeyCallback(window, on_key);

  SkylumeFrameExtents frame = {0};
  skylume_host_frame_extents(g_host, &frame, NULL);
  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.offset_x = frame.left + 40;
  launch.offset_y = frame.top + 40;
  launch.width = 640;
  launch.height = 400;
  char tunnel_id[16];
  snprintf(tunnel_id, sizeof tunnel_id, "%d", (int)getpid());
  launch.tunnel_id = tunnel_id;
  launch.url = argv[1];
  SkylumeStart start;
  SKYLUME_INIT(&start);
  start.program = argv[2];
  if (skylume_host_start(g_host, &launch, &start, NULL, &error) != SKYLUME_OK) {
    return fail("start", &error);
  }

  int status = 0;
  for (;;) {
    glfwPollEvents();
    if (drawing) {
      glClearColor(0.1f, 0.15f, 0.2f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glfwSwapBuffers(window);
    }
    SkylumeExit exit_status;
    bool ended = false;
    if (skylume_host_reap(g_host, false, &ended, &exit_status, NULL) == SKYLUME_OK && ended) {
      status = exit_status.signal != 0 ? 1 : 0;
      break;
    }
    if (!drawing) glfwWaitEventsTimeout(0.016);
  }
  skylume_host_close(g_host);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

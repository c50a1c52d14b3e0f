/* An SDL2 game that hosts skylume over its own window: the page's texts and
 * notices printed on stdout as "text: <utf8>" and "notice: <code>". Keys: F
 * fullscreen on and off, M moves the popup (FrameMoveCopy), Escape takes the
 * page away (ExitCommand). It ends when the program ends.
 *
 *   sdl-game PAGE-URL PROGRAM
 *
 * Build: cc sdl-game.c $(pkg-config --cflags --libs skylume-host sdl2 x11)
 */
#include <SDL.h>
#include <SDL_syswm.h>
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

static int fail(const char* what, const char* message) {
  fprintf(stderr, "sdl-game: %s: %s\n", what, message);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: sdl-game PAGE-URL PROGRAM\n");
    return 2;
  }
  /* SDL names WM_CLASS after the application: name it as skylume looks for
   * it, so that a window SDL makes anew keeps the class. */
  SDL_SetHint(SDL_HINT_APP_NAME, SKYLUME_HOST_CLASS);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL", SDL_GetError());
  SDL_Window* window = SDL_CreateWindow("sdl game", 100, 100, 960, 640, 0);
  if (window == NULL) return fail("window", SDL_GetError());
  /* The software renderer draws wherever X does. Made before the window is
   * marked: SDL may make the X window anew for a renderer. */
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return fail("window", "not an X11 window");
  }
  XSync(info.info.x11.display, False); /* the kit's connection must see it */

  SkylumeError error = {0};
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.notice = on_notice;
  callbacks.text = on_text;
  SkylumeHost* host = skylume_host_open(NULL, &callbacks, &error);
  if (host == NULL) return fail("open", error.message);
  /* The page's messages go to the kit's own connection and are answered on
   * the kit's thread: no SDL event needs handing over. */
  if (skylume_host_adopt_window(host, info.info.x11.window, &error) != SKYLUME_OK) {
    return fail("adopt", error.message);
  }
  if (skylume_host_run_callback_thread(host, &error) != SKYLUME_OK) {
    return fail("thread", error.message);
  }

  SkylumeFrameExtents frame = {0};
  skylume_host_frame_extents(host, &frame, NULL);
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
  if (skylume_host_start(host, &launch, &start, NULL, &error) != SKYLUME_OK) {
    return fail("start", error.message);
  }

  int status = 0;
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type != SDL_KEYDOWN) continue;
      const SDL_Keycode key = event.key.keysym.sym;
      if (key == SDLK_f) {
        const int full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      } else if (key == SDLK_m) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window, &x, &y);
        skylume_host_frame_move(host, x + 80, y + 80, NULL, NULL);
      } else if (key == SDLK_ESCAPE) {
        skylume_host_exit(host, 0, NULL, NULL);
      }
    }
    if (renderer != NULL) {
      SDL_SetRenderDrawColor(renderer, 30, 40, 60, 255);
      SDL_RenderClear(renderer);
      SDL_RenderPresent(renderer);
    }
    SkylumeExit exit_status;
    bool ended = false;
    if (skylume_host_reap(host, false, &ended, &exit_status, NULL) == SKYLUME_OK && ended) {
      fprintf(stderr, "sdl-game: skylume ended (code %d, signal %d)\n", exit_status.code,
              exit_status.signal);
      status = exit_status.signal != 0 ? 1 : 0;
      break;
    }
    SDL_Delay(16);
  }
  skylume_host_close(host);
  if (renderer != NULL) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}

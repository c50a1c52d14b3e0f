// Writes a PNG of the X screen (or of one window): the demo's picture when
// it runs without a display of its own, and the tests' look at the pixels.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "GRef.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [WINDOW-ID]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* window = gdk_get_default_root_window();
  GRef<GdkWindow> foreign;
  if (argc > 2) {
    foreign = Adopt(gdk_x11_window_foreign_new_for_display(gdk_display_get_default(),
                                                           strtoul(argv[2], nullptr, 0)));
    if (!foreign) {
      std::fprintf(stderr, "screenshot: no such window\n");
      return 1;
    }
    window = foreign.get();
  }
  const auto image = Adopt(gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                      gdk_window_get_height(window)));
  int status = 1;
  if (image && gdk_pixbuf_save(image.get(), argv[1], "png", nullptr, nullptr)) status = 0;
  if (status != 0) std::fprintf(stderr, "screenshot: could not write %s\n", argv[1]);
  return status;
}

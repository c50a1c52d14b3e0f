/*
 * Reports an escaped standard exception in a modal GTK dialog.
 */
#include "ExceptionBox.h"

#include <gtk/gtk.h>

#include <exception>

void ShowExceptionBox(const char* description) {
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_OTHER,
                                          GTK_BUTTONS_OK, "%s", "CException");
  gtk_window_set_title(GTK_WINDOW(box), description);
  // Spins a nested main loop, so other sources still dispatch meanwhile.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

int RunShowingExceptions(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Inside the handler, e keeps the what() text alive.
    ShowExceptionBox(e.what());
  }
  return 0;
}

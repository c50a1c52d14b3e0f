// The floors that a bare WebKitGTK gives, nothing else:
//   bare_webkit URL X Y W H   a window showing a page (start-up and memory),
//                             class "BARE_WEBKIT", at the given size and place;
//   bare_webkit --echo URL    a page whose requests to bare-echo: are answered
//                             at once with their own body, as
//                             application/protobuf; prints the page's title
//                             whenever it starts with "#bench " and ends there.
//   bare_webkit --bridge URL  a page whose script messages to the handler
//                             "bench" are answered by this UI process (the
//                             text's length); ends on the title as --echo does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void AnswerWithBody(WebKitURISchemeRequest* request, gpointer) {
  GByteArray* body = g_byte_array_new();
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    guint8 chunk[16 * 1024];
    gssize n = 0;
    while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
      g_byte_array_append(body, chunk, static_cast<guint>(n));
    }
    g_object_unref(stream);
  }
  const gint64 length = body->len;
  GBytes* bytes = g_byte_array_free_to_bytes(body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, length, "application/protobuf");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The bare engine's page -> UI process -> page round trip: the text arrives
// here whole, as a game's handler would take it, and the answer resolves the
// page's promise.
gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize length = 0;
  g_bytes_get_data(bytes, &length);
  JSCValue* answer =
      jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(length));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_bytes_unref(bytes);
  return TRUE;
}

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || std::strncmp(title, "#bench ", 7) != 0) return;
  std::printf("%s\n", title);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool echo = argc == 3 && std::strcmp(argv[1], "--echo") == 0;
  const bool bridge = argc == 3 && std::strcmp(argv[1], "--bridge") == 0;
  if (!echo && !bridge && argc < 6) {
    g_printerr("usage: %s URL X Y W H | %s --echo URL | %s --bridge URL\n", argv[0], argv[0],
               argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window), "bare", "BARE_WEBKIT");
  G_GNUC_END_IGNORE_DEPRECATIONS
  GtkWidget* view = webkit_web_view_new();
  if (bridge) {
    WebKitUserContentManager* manager =
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(manager, "script-message-with-reply-received::bench",
                     G_CALLBACK(OnScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench",
                                                                           nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
    gtk_widget_set_size_request(window, 300, 200);
  } else if (echo) {
    // As the program configures the engine: a file: page may fetch anything.
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare-echo",
                                           AnswerWithBody, nullptr, nullptr);
    webkit_settings_set_disable_web_security(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                             TRUE);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
    gtk_widget_set_size_request(window, 300, 200);
  } else {
    gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    gtk_widget_set_size_request(window, atoi(argv[4]), atoi(argv[5]));
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), echo || bridge ? argv[2] : argv[1]);
  gtk_main();
  return 0;
}

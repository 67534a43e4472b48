/* The floor of the start-up benchmark: a bare WebKitGTK window with the program's toolkit and
 * webview settings, showing a static page that sends one message and waits for its answer, as
 * the front end's first command does. Nothing else: no data folder, no single-instance
 * registration, no embedded assets. Its start to first answer is what any program of this
 * toolkit pays; the benchmark reports the program's as a ratio of it.
 *
 *   tv_startup_floor [--automation]   (the benchmark's driver starts it like the program)
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The program's rule (src/platform/gui/rendering.cpp): no render node in /dev/dri, or
   LIBGL_ALWAYS_SOFTWARE set to anything but "0" or "". */
static gboolean gl_is_software_only(void) {
  const char* v = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (v != NULL && v[0] != '\0' && strcmp(v, "0") != 0) return TRUE;
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  if (dir == NULL) return TRUE;
  gboolean software = TRUE;
  const char* name;
  while ((name = g_dir_read_name(dir)) != NULL)
    if (g_str_has_prefix(name, "renderD")) software = FALSE;
  g_dir_close(dir);
  return software;
}

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head><body><p>floor</p>"
    "<script>window.webkit.messageHandlers.floor.postMessage('root_dir')"
    ".then(function () { performance.mark('first-answer'); });</script></body></html>";

static WebKitWebView* g_view;

static void on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), g_get_home_dir());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return g_view;
}

static void on_automation_started(WebKitWebContext* ctx, WebKitAutomationSession* session, gpointer data) {
  (void)ctx;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebContext* ctx = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", NULL);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  /* As the program does: no compositing where OpenGL is software only. */
  if (gl_is_software_only()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation", automation, NULL));
  g_object_unref(ucm);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(g_view, kPage, NULL);
  gtk_main();
  return 0;
}

// The window layer's one piece of process state, shared by the window, the bridge and the two
// URL schemes: the options the shell was started with and the GTK objects it made. It exists
// once per process (made by run_shell, never freed) and is touched only on the GTK main thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/gui/webview_shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tessaverdin::platform::gui {

struct Shell {
  ShellOptions opts;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool started = false;
};

extern Shell* g_shell;

// Whether `url` lies on one of the origins whose pages count as the embedded front end.
bool is_local_url(std::string_view url);
// Whether the page now shown in the view is the embedded front end.
bool page_is_local();

}  // namespace tessaverdin::platform::gui

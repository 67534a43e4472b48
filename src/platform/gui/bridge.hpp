// The command bridge between the page and the program: the script that runs in the page's own
// script world (bridge.js, embedded at build time), the message handler that hands each call to
// the shell's call handler with its source, the replies, and the events posted to the page.
//
// The bridge trusts only the embedded front end in the top frame: its script runs in a script
// world of its own (page scripts cannot reach it), it takes only messages that the page's own
// window posted on the app origin, and the native side checks the view's origin again on every
// call and before delivering an event.
#pragma once

#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tessaverdin::platform::gui {

// Adds the bridge script (knowing `local_origins`) to the view's content manager and connects
// the message handler. Main thread, once, before the page loads.
void install_bridge(WebKitUserContentManager* ucm, const std::vector<std::string>& local_origins);

}  // namespace tessaverdin::platform::gui

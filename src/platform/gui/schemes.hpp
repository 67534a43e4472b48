// The two URL schemes of the webview: `app`, which serves the embedded front end through the
// shell's serve_app answer, and `asset`, which serves regular files inside the data root with
// byte ranges (the rules themselves live in asset_protocol.hpp).
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace tessaverdin::platform::gui {

// Registers both schemes on the context as secure and CORS-enabled. Main thread, before any
// page loads.
void register_schemes(WebKitWebContext* context);

}  // namespace tessaverdin::platform::gui

/*
 * Shows folders and items in the desktop's file manager through the FileManager1 D-Bus interface,
 * and opens URIs with GIO's default handlers. ask_file_manager opens its own connection to the
 * given address or the session bus, checks that the file manager name is owned or can be started,
 * and sends one call that expects no reply. It reports false rather than throwing, so show_folder
 * and show_item fall back to the default handler for the folder's file URI. Only launch_default
 * throws.
 */
#include "platform/shell/gio_launcher.hpp"

#include <gio/gio.h>

#include <memory>

#include "common/error.hpp"

namespace tessaverdin::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Deleters let GError and GObject references be released on every return path, exceptions
// included.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

std::string file_uri(const std::filesystem::path& p) {
  ObjectPtr<GFile> f(g_file_new_for_path(p.c_str()));
  gchar* uri = g_file_get_uri(f.get());
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void launch_default(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr err(raw);
    // Uses the GError's message when GIO set one, and generic text otherwise.
    throw Error(err ? err->message : "no handler could be started");
  }
}

// Whether `name` has an owner on the bus or can be started by it.
bool name_available(GDBusConnection* bus, const char* name) {
  // A failed call (null reply, for example after the 2000 ms timeout) is not taken to mean the
  // name is absent; the activatable list is still checked.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    if (owned) return true;
  }
  // A name that nobody owns yet may still be activatable: the bus starts its service when a
  // message arrives.
  r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                                  nullptr, nullptr);
  if (r == nullptr) return false;
  bool found = false;
  GVariantIter* it = nullptr;
  const gchar* n = nullptr;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_next(it, "&s", &n)) found = found || g_strcmp0(n, name) == 0;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

}  // namespace

GioShellLauncher::GioShellLauncher(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}

bool GioShellLauncher::ask_file_manager(const char* method, const std::filesystem::path& p) {
  // A private connection: the shared session connection of the process is the window's, and its
  // settings (exit when the bus goes away) are not ours to change.
  std::string address;
  if (bus_address_) {
    address = *bus_address_;
  } else {
    // A null address means no session bus is known, so the caller falls back to the default
    // handler.
    gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (a == nullptr) return false;
    address = a;
    g_free(a);
  }
  GError* raw = nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus complete the bus handshake, which the calls to the bus
  // daemon in name_available need.
  ObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr err(raw);
  if (!bus) return false;
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  bool sent = false;
  if (name_available(bus.get(), kFileManagerName)) {
    // No reply expected: the bus starts the file manager if needed, and we do not wait for it.
    ObjectPtr<GDBusMessage> msg(
        g_dbus_message_new_method_call(kFileManagerName, kFileManagerPath, kFileManagerName, method));
    std::string uri = file_uri(p);
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The body is (ass): a one-element URI array, then an empty startup id.
    g_dbus_message_set_body(msg.get(), g_variant_new("(^ass)", uris, ""));
    g_dbus_message_set_flags(msg.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // Counts as sent only once it is queued and flushed, because the connection is closed right
    // after.
    sent = g_dbus_connection_send_message(bus.get(), msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr) &&
           g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
  // Closed whether or not anything was sent; ObjectPtr then drops the last reference.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return sent;
}

void GioShellLauncher::show_folder(const std::filesystem::path& folder) {
  if (ask_file_manager("ShowFolders", folder)) return;
  launch_default(file_uri(folder));
}

void GioShellLauncher::show_item(const std::filesystem::path& item) {
  if (ask_file_manager("ShowItems", item)) return;
  // Without the file manager no item can be selected, so the folder that holds it is opened
  // instead.
  launch_default(file_uri(item.parent_path()));
}

void GioShellLauncher::open_url(std::string_view url) { launch_default(std::string(url)); }

}  // namespace tessaverdin::platform

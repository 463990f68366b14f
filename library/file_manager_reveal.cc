/*
 * Asks the desktop's file manager over D-Bus to show one path selected. The session bus address is
 * taken from the environment or from the bus socket in XDG_RUNTIME_DIR, so no bus daemon is ever
 * launched for it. show_item_in_file_manager opens its own connection to that address, makes one
 * ShowItems call with a five-second timeout and closes the connection again; every failure returns
 * the GError's message.
 */
#include "library/file_manager_reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace library {

namespace {

// The session bus address without ever auto-launching a bus daemon.
std::string session_bus_address() {
  // An address set in the environment is used as it stands, whatever transport it names.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st{};
    // Only a socket counts; with none the result is empty, which has_session_bus reads as no bus.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // Escaped because a folder name may hold characters that are special in a D-Bus address.
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return {};
}

// Takes ownership of the error and frees it; a null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool has_session_bus() { return !session_bus_address().empty(); }

core::Status show_item_in_file_manager(const std::string& absolute_path) {
  std::string address = session_bus_address();
  if (address.empty()) return core::fail("no session bus");
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, &error);
  if (!uri) return core::fail(take_error(error));
  // A connection of its own rather than the shared bus object; the message-bus flag makes it
  // register with the bus, and it must be closed and released below.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_free(uri);
    return core::fail(take_error(error));
  }
  const gchar* uris[] = {uri, nullptr};
  // ShowItems takes an array of URIs and a startup id, sent empty; the call waits at most 5000 ms
  // for an answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(uri);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return core::fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace library

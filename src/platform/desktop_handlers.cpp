/*
 * Opens web pages and folders through the desktop's registered applications, using GIO. Both
 * public methods end in launch(), which finds the default application for a content type and
 * passes it one URI. Selecting an item first goes through show_items() over D-Bus, and opening the
 * parent folder is the fallback.
 */
#include "platform/desktop_handlers.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

tl::expected<void, std::string> launch(const char* content_type, const std::string& uri,
                                       const char* missing) {
  // For a scheme handler type, the pointer skips the 17-character prefix, so
  // "x-scheme-handler/https" is looked up as "https".
  std::unique_ptr<GAppInfo, GObjectUnref> app(
      g_str_has_prefix(content_type, "x-scheme-handler/")
          ? g_app_info_get_default_for_uri_scheme(content_type + sizeof("x-scheme-handler/") - 1)
          : g_app_info_get_default_for_type(content_type, FALSE));
  if (!app) return tl::make_unexpected(std::string(missing));
  // A one-element list on the stack borrows the URI's text for the duration of the call, so there
  // is nothing to free.
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  GError* raw = nullptr;
  if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &raw)) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    return tl::make_unexpected(std::string(error ? error->message : missing));
  }
  return {};
}

std::string file_uri(const std::filesystem::path& path) {
  std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "file://" + path.string();
}

// The file manager's own "show these items" call on the session bus. Only tried when a session
// bus is known, so that no bus is started for it.
bool show_items(const std::filesystem::path& path) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* raw = nullptr;
  // The session connection is shared within the process; the smart pointer gives up only this
  // function's reference.
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    if (raw) g_error_free(raw);
    return false;
  }
  const std::string uri = file_uri(path);
  const char* items[] = {uri.c_str(), nullptr};
  // Waits at most 3000 ms for the reply. An error or timeout returns false, which sends the caller
  // to its fallback.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw);
  if (!reply) {
    if (raw) g_error_free(raw);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

constexpr const char* kNoFileManager = "No application is set to show folders on this computer.";

}  // namespace

tl::expected<void, std::string> SystemDesktopHandlers::open_web_page(const std::string& address) {
  if (!address.starts_with("https://")) {
    return tl::make_unexpected(std::string("Only secure web addresses are opened."));
  }
  return launch("x-scheme-handler/https", address,
                "No application is set to open web pages on this computer.");
}

tl::expected<void, std::string> SystemDesktopHandlers::show_in_file_manager(
    const std::filesystem::path& path, bool select) {
  std::error_code ignored;
  // A file takes this branch even without select, so its own URI never reaches launch(). A path
  // that cannot be examined also counts as not a directory.
  if (select || !std::filesystem::is_directory(path, ignored)) {
    if (show_items(path)) return {};
    return launch("inode/directory", file_uri(path.parent_path()), kNoFileManager);
  }
  return launch("inode/directory", file_uri(path), kNoFileManager);
}

}  // namespace platform

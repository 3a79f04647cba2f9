/*
 * Starts desktop applications for URIs and reads the user's folders through GLib. open_url,
 * open_path and the fallbacks of reveal all end in launch_default, which picks an application and
 * starts it; paths become file URIs first. reveal asks the file manager over the session bus and
 * returns before the answer, so show_items_done finishes the work later and needs a running main
 * loop. Of the folder getters, downloads alone can fail.
 */
#include "platform/linux/xdg.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <memory>

#include "common/private_files.h"
#include "platform/linux/glib_ptr.h"

namespace platform::xdg {

namespace fs = std::filesystem;

namespace {

// A file manager that is being started may take a moment; a missing one answers at once.
constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

using glib::ErrorPtr;

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  glib::StringPtr uri(g_filename_to_uri((ec ? path : absolute).c_str(), nullptr, nullptr));
  if (!uri) return {};
  return std::string(uri.get());
}

// GLib runs this in the child process before the application is executed, so this program's own
// umask stays as it is.
void give_user_umask(gpointer) {
  common::restore_user_umask();
}

// The application that opens the URI: the handler of its scheme, else of the file's type.
glib::ObjectPtr<GAppInfo> default_application(const std::string& uri, GError** error) {
  glib::ObjectPtr<GAppInfo> application;
  glib::StringPtr scheme(g_uri_parse_scheme(uri.c_str()));
  if (scheme && *scheme.get() != '\0') application.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!application) {
    glib::ObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    // Only this lookup fills in the error; a scheme without a handler just leaves the application
    // null and leads here.
    application.reset(g_file_query_default_handler(file.get(), nullptr, error));
  }
  return application;
}

// As g_app_info_launch_default_for_uri, but the application starts with the user's umask, not the
// program's (or a browser that it starts would make every download private).
common::Result<void> launch_default(const std::string& uri) {
  GError* raw = nullptr;
  glib::ObjectPtr<GAppInfo> application = default_application(uri, &raw);
  if (application) {
    // A one-element list on the stack, so there is nothing to free; the string must stay alive
    // until the launch returns.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    // Only applications from desktop files can take a setup function for the child; other kinds go
    // through the plain launch.
    bool launched = G_IS_DESKTOP_APP_INFO(application.get())
                        ? g_desktop_app_info_launch_uris_as_manager(
                              G_DESKTOP_APP_INFO(application.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                              give_user_umask, nullptr, nullptr, nullptr, &raw)
                        : g_app_info_launch_uris(application.get(), &uris, nullptr, &raw);
    if (launched) return {};
  }
  // Takes ownership so that the GError is freed on return. It is null when nothing reported a
  // reason, hence the fallback text.
  ErrorPtr error(raw);
  return common::fail(error ? error->message : "no application for " + uri);
}

void show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the string that reveal allocated, so it is freed on both ways out.
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  GError* raw = nullptr;
  glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr error(raw);
  // Any reply counts as shown. An error, such as a missing service or the timeout, opens the
  // folder; that result is dropped because reveal has already returned.
  if (reply) return;
  (void)launch_default(*folder_uri);
}

}  // namespace

bool XdgShell::open_url(const std::string& url) {
  return launch_default(url).has_value();
}

common::Result<void> XdgShell::open_path(const fs::path& path) {
  std::string uri = file_uri(path);
  if (uri.empty()) return common::fail("not a file path: " + path.string());
  return launch_default(uri);
}

// Success means the request was sent, not that the file was shown. Only without a session bus is
// the folder opened at once and its error returned.
common::Result<void> XdgShell::reveal(const fs::path& path) {
  std::string uri = file_uri(path);
  if (uri.empty()) return common::fail("not a file path: " + path.string());
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  std::string folder = file_uri((ec ? path : absolute).parent_path());
  glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return launch_default(folder);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  // The answer arrives on the main loop; without a file manager the folder is opened instead.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS, nullptr, show_items_done,
                         new std::string(folder));
  return {};
}

common::Result<fs::path> XdgFolders::roaming_data() {
  return fs::path(g_get_user_data_dir());
}

// The same directory as roaming_data, so a caller that uses both must keep its file names apart.
common::Result<fs::path> XdgFolders::local_data() {
  return fs::path(g_get_user_data_dir());
}

common::Result<fs::path> XdgFolders::cache() {
  return fs::path(g_get_user_cache_dir());
}

common::Result<fs::path> XdgFolders::downloads() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(dir);
  std::error_code ec;
  fs::path fallback = fs::path(g_get_home_dir()) / "Downloads";
  // With the error code this does not throw: a folder that is missing or cannot be examined leads
  // to the failure below, and none is created.
  if (fs::is_directory(fallback, ec)) return fallback;
  return common::fail("the user has no Downloads folder");
}

common::Result<fs::path> XdgFolders::temp() {
  return fs::path(g_get_tmp_dir());
}

}  // namespace platform::xdg

// The freedesktop shell and folders, on the test's own session bus and home.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>

#include "desktop.h"
#include "platform/linux/xdg.h"
#include "support/private_umask.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(XdgFolders, FollowTheBaseDirectoriesAndTheUserDownloadFolder) {
  test::SharedDesktop& desktop = test::shared_desktop();
  platform::xdg::XdgFolders folders;
  EXPECT_EQ(folders.roaming_data(), desktop.home / ".local/share");
  EXPECT_EQ(folders.local_data(), desktop.home / ".local/share");
  EXPECT_EQ(folders.downloads(), desktop.home / "Descargas");
  // The expected value is asked of GLib because it depends on the environment, for instance on
  // TMPDIR.
  EXPECT_EQ(folders.temp(), fs::path(g_get_tmp_dir()));
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager {
 public:
  // Sets up in a fixed order: connect, export the object, then ask for the name. A caller that
  // finds the name therefore finds the object behind it too.
  FakeFileManager() {
    GError* error = nullptr;
    // A connection of its own, not the shared one of g_bus_get_sync, so that the destructor may
    // close it. The message-bus flag makes GLib introduce itself to the bus, which must happen
    // before other calls.
    m_bus = g_dbus_connection_new_for_address_sync(
        test::shared_desktop().bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_bus == nullptr) throw std::runtime_error(error->message);
    // GLib checks the arguments of a call against this description before it runs the handler, so
    // the types here must agree with the format string in call().
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // The two null entries are the property getter and setter; the interface declares no
    // properties.
    static const GDBusInterfaceVTable vtable{&FakeFileManager::call, nullptr, nullptr, {}};
    m_object = g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  // The registration holds a bare pointer to this object, so it is removed first. Closing the
  // connection makes the bus release the name, which a later instance can then take.
  ~FakeFileManager() {
    g_dbus_connection_unregister_object(m_bus, m_object);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
  }

  // Returns a copy made under the lock, so the caller can compare it while further calls add
  // entries.
  std::vector<std::string> shown() {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  // Static because the table takes a plain function pointer; the object comes back through the
  // user data given at registration. It runs from the main context of the thread that registered
  // it, so that thread has to iterate its loop.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    if (std::string_view(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // "as" allocates an iterator that must be freed below, while "&s" only borrows text owned by
      // the parameters.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) {
        std::lock_guard lock(manager->m_mutex);
        // The borrowed text is copied into a std::string here and so outlives the call.
        manager->m_shown.push_back(uri);
      }
      g_variant_iter_free(uris);
    }
    // Each call is answered, with an empty result; otherwise a caller that waits for the reply
    // would sit there until its time-out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* m_bus = nullptr;
  guint m_object = 0;
  std::mutex m_mutex;
  std::vector<std::string> m_shown;
};

TEST(XdgShell, RevealAsksTheFileManagerToShowTheFile) {
  test::shared_desktop();
  FakeFileManager manager;
  test::TempDir dir;
  // The space matters: in the URI it has to arrive as %20.
  fs::path file = dir.path() / "Factura 001.pdf";
  std::ofstream(file) << "%PDF";
  platform::xdg::XdgShell shell;
  ASSERT_TRUE(shell.reveal(file));
  // The call and its answer travel over the main loop of this thread.
  bool shown = test::wait_until([&] {
    // FALSE means do not block: the loop handles what is ready and then lets the condition be
    // checked again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !manager.shown().empty();
  });
  ASSERT_TRUE(shown);
  // GLib allocates this text, so it is released with g_free after the comparison.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
  g_free(uri);
}

TEST(XdgShell, TheApplicationItStartsHasTheUsersUmask) {
  test::SharedDesktop& desktop = test::shared_desktop();
  test::TempDir dir;
  fs::path record = dir.path() / "umask.txt";
  // The default handler of a scheme of the test's own, as a browser is of https.
  fs::create_directories(desktop.home / ".local/share/applications");
  // The command writes to a .part file and renames it when done. The record thus appears complete,
  // and the wait for its existence below cannot end on an empty file.
  std::ofstream(desktop.home / ".local/share/applications/ventaro-umask-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=umask\nMimeType=x-scheme-handler/x-ventaro-umask;\n"
      << "Exec=/bin/sh -c \"umask > " << record.string() << ".part && mv " << record.string() << ".part "
      << record.string() << "\" %u\n";
  std::ofstream(desktop.home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/x-ventaro-umask=ventaro-umask-test.desktop\n";

  test::PrivateUmask private_files(022);
  platform::xdg::XdgShell shell;
  // GLib notices the new application on a thread of its own.
  ASSERT_TRUE(test::wait_until([&] { return shell.open_url("x-ventaro-umask:1"); }, 10s));
  // open_url returns without waiting for the application to finish, so the record may appear
  // later.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(record); }, 10s));
  std::ifstream in(record);
  std::string mask;
  std::getline(in, mask);
  // The shell prints the mask with four octal digits, so 022 reads as 0022.
  EXPECT_EQ(mask, "0022");
}

TEST(XdgShell, AUrlNoApplicationHandlesIsNotAccepted) {
  test::shared_desktop();
  platform::xdg::XdgShell shell;
  EXPECT_FALSE(shell.open_url("x-ventaro-nothing-handles-this:1"));
  // A path to a file that does not exist is refused just like an unhandled scheme.
  EXPECT_FALSE(shell.open_path("/nonexistent/ventaro/x.pdf"));
}

}  // namespace

// The Secret Service credential store against a real gnome-keyring. The test starts the keyring
// itself, unlocked, in a private D-Bus session with a throwaway HOME, and runs its checks in a
// copy of this program inside that session.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <libsecret/secret.h>

#include <thread>

#include "desktop.h"
#include "platform/linux/secret_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::CredentialError;

constexpr const char* INSIDE_SESSION = "VENTARO_PRIVATE_KEYRING";
constexpr int KEYRING_DID_NOT_START = 77;

// The name goes into the shell command unquoted, so pass plain program names only.
bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. For example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void check_the_store() {
  platform::SecretServiceStore store;
  const std::string service = "test.ventaro.desktop";

  auto missing = store.read(service, "session");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CredentialError::Kind::NotFound) << missing.error().message;

  const std::string secret = R"({"access_token":"a","refresh_token":"r"})" + std::string("\x01\xc3\xa9", 3);
  auto written = store.write(service, "session", secret);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(store.read(service, "session").value_or(""), secret);

  ASSERT_TRUE(store.write(service, "session", "replaced").has_value());
  EXPECT_EQ(store.read(service, "session").value_or(""), "replaced");

  ASSERT_TRUE(store.write(service, "offline-store", "0123abcd").has_value());
  ASSERT_TRUE(store.write("other.service", "session", "theirs").has_value());
  EXPECT_EQ(store.read(service, "session").value_or(""), "replaced");

  ASSERT_TRUE(store.remove(service, "session").has_value());
  auto removed = store.read(service, "session");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, CredentialError::Kind::NotFound);
  auto again = store.remove(service, "session");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, CredentialError::Kind::NotFound);

  EXPECT_EQ(store.read(service, "offline-store").value_or(""), "0123abcd");
  EXPECT_EQ(store.read("other.service", "session").value_or(""), "theirs");
}

TEST(SecretStore, KeepsCredentialsInARealKeyring) {
  if (std::getenv(INSIDE_SESSION) != nullptr) {
    check_the_store();
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  test::TempDir home;
  std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::filesystem::path log = home.path() / "session.log";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // Without --unlock the keyring would wait for a password prompt and every call would fail. The
  // daemon goes to the background before it owns its bus name: wait for the name (at most 5 s), so
  // that the bus does not start a second, locked daemon for the first call.
  const std::string has_owner =
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true";
  std::string inside =
      "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit " +
      std::to_string(KEYRING_DID_NOT_START) + "; i=0; until " + has_owner +
      "; do i=$((i+1)); [ $i -gt 50 ] && exit " + std::to_string(KEYRING_DID_NOT_START) +
      "; sleep 0.1; done; exec \"$0\" --gtest_filter=SecretStore.KeepsCredentialsInARealKeyring";
  std::string command = "env -u DBUS_SESSION_BUS_ADDRESS HOME=" + shell_quoted(home.path().string()) +
                        " XDG_RUNTIME_DIR=" + shell_quoted(runtime.string()) + " " + INSIDE_SESSION +
                        "=1 timeout -k 5 60 dbus-run-session -- sh -c " + shell_quoted(inside) + " " +
                        shell_quoted(self) + " > " + shell_quoted(log.string()) + " 2>&1";
  int status = std::system(command.c_str());
  std::stringstream output;
  output << std::ifstream(log).rdbuf();
  ASSERT_TRUE(WIFEXITED(status)) << output.str();
  int code = WEXITSTATUS(status);
  if (code == KEYRING_DID_NOT_START)
    GTEST_SKIP() << "gnome-keyring-daemon could not start here:\n" << output.str();
  ASSERT_NE(code, 124) << "the private keyring session did not end within 60 s\n" << output.str();
  EXPECT_EQ(code, 0) << output.str();
}

// Runs one test of this program again in a private session of its own; its exit code.
int run_inside(const std::string& test_name, test::EnvChanges env, const fs::path& log) {
  env[INSIDE_SESSION] = "1";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  test::Process inner = test::Process::start({self, "--gtest_filter=" + test_name}, env, log);
  return inner.wait_exit(std::chrono::seconds(60)).value_or(124);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KeyringSession : public testing::Test {
 protected:
  // A keyring on a bus of its own, with or without a password prompter on the test's display.
  int run(const char* test_name, test::PrivateKeyring::Start start, bool prompter) {
    test::EnvChanges env = test::private_home(dir.path() / "home");
    std::optional<std::string> display;
    if (prompter) display = test::shared_desktop().display.name();
    test::SessionBus bus(dir.path() / "bus", display);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    test::PrivateKeyring keyring(env, dir.path() / "keyring.log", start);
    return run_inside(test_name, env, dir.path() / "inside.log");
  }
  std::string output() {
    return read_file(dir.path() / "inside.log") + read_file(dir.path() / "keyring.log");
  }

  test::TempDir dir;
};

TEST_F(KeyringSession, ALockedEntryIsUnavailableNeverMissing) {
  if (std::getenv(INSIDE_SESSION) != nullptr) {
    platform::SecretServiceStore store;
    ASSERT_TRUE(store.write("test.ventaro.desktop", "offline-store", "the key"));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    GList* collections = secret_service_get_collections(service);
    EXPECT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    // No prompter can be shown: the entry stays locked, and must not read as missing (the caller
    // would make a new key and replace the one that opens the database).
    auto read = store.read("test.ventaro.desktop", "offline-store");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialError::Kind::Unavailable) << read.error().message;
    auto other = store.read("test.ventaro.desktop", "session");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, CredentialError::Kind::NotFound) << "an entry that is not there is missing";
    return;
  }
  EXPECT_EQ(run("KeyringSession.ALockedEntryIsUnavailableNeverMissing", test::PrivateKeyring::Start::Unlocked,
                false),
            0)
      << output();
}

TEST_F(KeyringSession, APromptThatNobodyAnswersRunsOutAsUnavailable) {
  using namespace std::chrono_literals;
  if (std::getenv(INSIDE_SESSION) != nullptr) {
    constexpr auto BOUND = 1500ms;
    platform::SecretServiceStore store(BOUND);
    struct Call {
      platform::SecretServiceStore* store;
      std::optional<common::Result<void, CredentialError>> written;
      std::chrono::steady_clock::duration took{};
      int ticks = 0;  // of the main loop, while the call waited
      GMainLoop* loop = nullptr;
    } call{&store, std::nullopt, {}, 0, g_main_loop_new(nullptr, FALSE)};
    // On the thread that runs the main loop: no keyring yet, so storing asks for the password of
    // a new one, on the display, where nobody answers.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          ++static_cast<Call*>(data)->ticks;
          return G_SOURCE_CONTINUE;
        },
        &call);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          auto start = std::chrono::steady_clock::now();
          c->written = c->store->write("test.ventaro.desktop", "offline-store", "the key");
          c->took = std::chrono::steady_clock::now() - start;
          g_main_loop_quit(c->loop);
          return G_SOURCE_REMOVE;
        },
        &call);
    g_main_loop_run(call.loop);
    g_main_loop_unref(call.loop);
    ASSERT_TRUE(call.written);
    ASSERT_FALSE(*call.written);
    EXPECT_EQ(call.written->error().kind, CredentialError::Kind::Unavailable)
        << call.written->error().message;
    EXPECT_GE(call.took, BOUND);
    EXPECT_LT(call.took, BOUND + 4s) << "cancelled at the bound";
    EXPECT_GE(call.ticks, 10) << "the main loop went on while the call waited";

    // From any other thread, the same bound.
    std::optional<common::Result<void, CredentialError>> elsewhere;
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { elsewhere = store.write("test.ventaro.desktop", "session", "tokens"); }).join();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(elsewhere);
    ASSERT_FALSE(*elsewhere);
    EXPECT_EQ(elsewhere->error().kind, CredentialError::Kind::Unavailable);
    EXPECT_LT(took, BOUND + 4s);

    // Nothing was stored, and the store says so.
    auto read = store.read("test.ventaro.desktop", "offline-store");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialError::Kind::NotFound) << read.error().message;
    return;
  }
  EXPECT_EQ(run("KeyringSession.APromptThatNobodyAnswersRunsOutAsUnavailable",
                test::PrivateKeyring::Start::WithoutKeyring, true),
            0)
      << output();
}

TEST(SecretStore, WithoutASessionBusIsUnavailable) {
  if (std::getenv(INSIDE_SESSION) != nullptr) GTEST_SKIP() << "runs outside the private session";
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string previous = saved != nullptr ? saved : "";
  test::TempDir dir;
  std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  platform::SecretServiceStore store;
  auto read = store.read("test.ventaro.desktop", "session");
  auto written = store.write("test.ventaro.desktop", "session", "x");
  if (saved != nullptr)
    setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, CredentialError::Kind::Unavailable) << read.error().message;
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, CredentialError::Kind::Unavailable) << written.error().message;
}

}  // namespace

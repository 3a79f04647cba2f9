// The setup step on the headless host with credentials in memory: the database key, the offline
// database and the set-aside of an unreadable one, the printer choices, the states it registers,
// and the first window with or without an updater.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/config.h"
#include "app/setup.h"
#include "app/updater/state.h"
#include "offline/clock.h"
#include "offline/store.h"
#include "printing/state.h"
#include "server/assets.h"
#include "server/server.h"
#include "support/minisign_signer.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using platform::CredentialError;
using test::TestApp;

// Runs app::setup_app on a TestApp and then looks at what the step left behind: files and their
// modes in a temporary folder, stored credentials, registered states, captured standard error and
// open windows. The SetupStep fixture registers a StartupContext and keeps a pointer to it, so a
// test can still change the settings before it calls run(). The helpers that look into the offline
// database go through the registered server::Server, so they need a run() that came that far. The
// parameterised fixtures build on SetupStep and take their arrangement from a case.
constexpr const char* SERVICE = "test.ventaro.desktop";

// lstat looks at a link itself, not at its target. The mask drops the file type, so a regular file
// with st_mode 0100600 gives 0600. A path that cannot be examined gives 0, which equals neither
// 0700 nor 0600, so the mode checks also fail for a missing file.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The members are public because the FolderCase lambdas reach them from outside through a
// SetupStep reference. googletest makes a new fixture for each test, so no folder, credential or
// window carries over.
class SetupStep : public testing::Test {
 public:
  void SetUp() override {
    auto built = app::build_startup_context(server::assets::WEB_CLIENT_BUNDLE);
    ASSERT_TRUE(built);
    context = std::make_shared<app::StartupContext>(std::move(*built));
    // Both addresses end in slashes on purpose, two here and one below:
    // BuildsTheBackendAccessFromTheBuiltInAddresses expects them all to be gone.
    context->backend_url = "http://127.0.0.1:9//";
    context->web_origin = "http://127.0.0.1:9/";
    without_updater();
    t.app->states().manage(context);
  }

  // A key of nothing but blanks has to count as no updater at all, so the default arrangement also
  // covers that case.
  void without_updater() { context->settings.plugin_settings["updater"]["pubkey"] = " \t\n"; }
  // Call it before run(): the step reads these settings from the shared context while it runs.
  void with_updater(const std::string& endpoint) {
    context->settings.plugin_settings["updater"]["pubkey"] = key.public_key_text();
    context->settings.plugin_settings["updater"]["endpoints"] = nlohmann::ordered_json::array({endpoint});
  }

  // The step, with what it wrote to standard error.
  common::Result<void> run() {
    // The capture spans the step alone, so output from the arrangement is not taken for the
    // step's. googletest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto result = app::setup_app(t.app);
    errors = testing::internal::GetCapturedStderr();
    return result;
  }

  // The helper does not make the folder. A test that puts a file there before run() has to create
  // it first, since std::ofstream makes no folders.
  fs::path data() const { return t.dir.path() / "roaming" / SERVICE; }
  // "offline.db" written with a key that is gone. Kept open, it stands for another process that
  // still uses the file: its log and index then stay beside it.
  std::optional<offline::Database> place_foreign_database(bool keep_open) {
    fs::create_directories(data());
    auto db = offline::open_offline_db(data() / "offline.db", foreign_key);
    // ASSERT macros need a function that returns void, so a failed arrangement throws here and
    // googletest reports the exception as a failure of the test.
    if (!db) throw std::runtime_error(db.error().text());
    if (auto written = offline::kv_set(*db, "device", "theirs"); !written) {
      throw std::runtime_error(written.error().text());
    }
    // Leaving without handing over db closes the last connection, and SQLite then removes the log
    // and the index.
    if (!keep_open) return std::nullopt;
    // The caller now owns the open connection and has to keep the returned value for as long as
    // the file should stay in use.
    return std::move(*db);
  }
  // Empty when the step stopped before it registered the server, which SetupFolder uses to tell
  // how far it came.
  std::shared_ptr<server::Server> server() { return t.app->states().try_get<server::Server>(); }
  // The callback does nothing: whether with_db could run it is the whole answer. server() must not
  // be empty here.
  bool store_open() {
    return offline::with_db(server()->offline, [](offline::Database&) {});
  }
  std::optional<std::string> kv(std::string_view key_name) {
    auto value = offline::with_db(server()->offline,
                                  [&](offline::Database& db) { return offline::kv_get(db, key_name); });
    // Two different outcomes become nullopt: no open database, and a database without that row. A
    // test that expects nullopt should check store_open() too when the difference matters.
    return value ? *value : std::nullopt;
  }
  std::optional<std::string> stored_key() { return t.credentials->secret(SERVICE, "offline-store"); }
  // The log lies under the local folder and the database under the roaming one, so the log is
  // there even in the cases where data() is never made.
  fs::path log_folder() const { return t.dir.path() / "local" / SERVICE / "logs"; }
  std::string startup_log() { return read_file(log_folder() / "startup.log"); }

  // The server state is left out so that setup_app registers its own and the tests look at that
  // one.
  TestApp t{{.register_server = false}};
  std::shared_ptr<app::StartupContext> context;
  // Only its public half is used in this fixture, as the updater's key in the settings.
  test::MinisignKey key;
  std::string errors;
  // Has the same form as a key the step makes, 64 hex digits. The later failure to open the
  // database therefore comes from a different key, not from a malformed one.
  const std::string foreign_key = std::string(64, 'd');
};

// An empty reported means that standard error must stay empty. In the cases below key_made and
// store_open go together, as there is no database without a stored key.
struct KeyCase {
  std::string name;
  std::function<void(TestApp&)> arrange;
  bool key_made;              // a new key is in the credential store
  bool store_open;            // and the offline database is open
  std::string reported = "";  // on standard error
};

// googletest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time, beside the one from SetupStep.
class SetupKey : public SetupStep, public testing::WithParamInterface<KeyCase> {};

TEST_P(SetupKey, ATroubledCredentialStoreLeavesTheProgramOnlineOnly) {
  GetParam().arrange(t);
  ASSERT_TRUE(run());
  EXPECT_EQ(errors, GetParam().reported);
  std::optional<std::string> secret = stored_key();
  if (GetParam().key_made) {
    ASSERT_TRUE(secret);
    // regex_match has to cover the whole secret, so a longer key or one with a line end fails as
    // well.
    EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]{64}"))) << *secret;
  } else {
    EXPECT_FALSE(secret);
  }
  EXPECT_EQ(store_open(), GetParam().store_open);
  EXPECT_EQ(fs::exists(data() / "offline.db"), GetParam().store_open);
  if (!GetParam().store_open) {
    EXPECT_FALSE(fs::exists(data())) << "no folder is made without a key";
  } else {
    // Made private to the user: SQLite gives the log and the index the database's mode.
    EXPECT_EQ(mode_of(data()), 0700u);
    // The server still holds the database open, so the log and the index exist now. If one were
    // missing, mode_of would give 0 and the check would fail.
    for (const char* file : {"offline.db", "offline.db-wal", "offline.db-shm"})
      EXPECT_EQ(mode_of(data() / file), 0600u) << file;
  }
  // Checked in every case: the log does not depend on the credential store.
  EXPECT_EQ(mode_of(log_folder()), 0700u);
  EXPECT_EQ(mode_of(log_folder() / "startup.log"), 0600u);
  // The program starts all the same: the states are there and "main" is open.
  EXPECT_TRUE(server());
  EXPECT_TRUE(t.app->states().try_get<printing::State>());
  EXPECT_TRUE(t.app->states().try_get<updater::State>());
  EXPECT_TRUE(t.host->has_window("main"));
}

TEST_F(SetupStep, AStoreThatCouldNotBeReachedForTheKeyIsNotAskedForTheSession) {
  // A store that does not answer would hold the start once for each call.
  ASSERT_TRUE(
      t.credentials->write(SERVICE, "session", server::stored_form(server::Tokens{"a", "r", 1, true})));
  // Set after the session was written, so being signed out below cannot come from a store without
  // a session.
  t.credentials->fail_reads(CredentialError{CredentialError::Kind::Unavailable, "no answer within 60 s"});
  // The counter is a running total, so the step's own reads are the difference.
  size_t before = t.credentials->reads();
  ASSERT_TRUE(run());
  EXPECT_EQ(t.credentials->reads() - before, 1u) << "only the key was asked for";
  EXPECT_FALSE(server()->session.is_signed_in());
  EXPECT_FALSE(stored_key()) << "no new key replaces one the store could not give";
  EXPECT_TRUE(t.host->has_window("main"));

  // A store that answered, even with an error of another kind, is asked for the session.
  TestApp other{{.register_server = false}};
  // The same context serves a second app with its own folders and credentials.
  other.app->states().manage(context);
  ASSERT_TRUE(
      other.credentials->write(SERVICE, "session", server::stored_form(server::Tokens{"a", "r", 1, true})));
  // Reads still work, so the first one finds no database key, the new key fails to be written, and
  // the second one fetches the session: 2 in all. Set any earlier, the failure would have hit the
  // session's write above.
  other.credentials->fail_writes(CredentialError{CredentialError::Kind::Failed, "full"});
  before = other.credentials->reads();
  ASSERT_TRUE(app::setup_app(other.app));
  EXPECT_EQ(other.credentials->reads() - before, 2u);
  EXPECT_TRUE(other.app->states().get<server::Server>()->session.is_signed_in());
}

TEST_F(SetupStep, FilesLeftOpenToOthersByAnEarlierRunBecomePrivateAndKeepTheirContent) {
  const std::string stored(64, 'c');
  ASSERT_TRUE(t.credentials->write(SERVICE, "offline-store", stored));
  fs::create_directories(data());
  fs::create_directories(log_folder());
  // An earlier line has to be there so that the test can tell appending from starting the file
  // again.
  std::ofstream(log_folder() / "startup.log") << "2026-01-31T09:05:07Z start 1.6.0\n";
  // Held open, the database keeps its log and index beside it.
  auto db = offline::open_offline_db(data() / "offline.db", stored);
  ASSERT_TRUE(db);
  ASSERT_TRUE(offline::kv_set(*db, "device", "kept"));
  // chmod sets the exact mode whatever the umask is, so the files really are open to others before
  // the step runs.
  for (const fs::path& folder : {data(), log_folder(), log_folder().parent_path()})
    ::chmod(folder.c_str(), 0755);
  for (const char* file : {"offline.db", "offline.db-wal", "offline.db-shm"})
    ::chmod((data() / file).c_str(), 0644);
  ::chmod((log_folder() / "startup.log").c_str(), 0644);

  ASSERT_TRUE(run());
  EXPECT_EQ(errors, "");
  // Reading the row back shows that the step opened this very file and did not put a fresh one in
  // its place.
  EXPECT_EQ(kv("device"), "kept");
  EXPECT_TRUE(startup_log().starts_with("2026-01-31T09:05:07Z start 1.6.0\n")) << startup_log();
  for (const fs::path& folder : {data(), log_folder(), log_folder().parent_path()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const char* file : {"offline.db", "offline.db-wal", "offline.db-shm"})
    EXPECT_EQ(mode_of(data() / file), 0600u) << file;
  EXPECT_EQ(mode_of(log_folder() / "startup.log"), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, SetupKey,
    testing::Values(
        KeyCase{"first_start", [](TestApp&) {}, true, true},
        KeyCase{"store_refuses_access",
                [](TestApp& t) {
                  t.credentials->fail_reads(CredentialError{CredentialError::Kind::Unavailable, "locked"});
                },
                false, false, "offline store: no database key: locked\n"},
        KeyCase{"read_fails",
                [](TestApp& t) {
                  t.credentials->fail_reads(CredentialError{CredentialError::Kind::Failed, "broken"});
                },
                false, false, "offline store: no database key: broken\n"},
        KeyCase{"new_key_cannot_be_stored",
                [](TestApp& t) {
                  // The step finds no key, makes one and cannot store it. Using it anyway would
                  // leave a database that no later start could open, so the store stays closed.
                  t.credentials->fail_writes(CredentialError{CredentialError::Kind::Failed, "full"});
                },
                false, false, "offline store: no database key: full\n"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(SetupStep, AStoredKeyOpensTheExistingDatabaseWithItsRows) {
  const std::string stored(64, 'c');
  ASSERT_TRUE(t.credentials->write(SERVICE, "offline-store", stored));
  fs::create_directories(data());
  {
    // The inner scope closes the database before the step runs, so the row has to come from the
    // file the step opens itself.
    auto db = offline::open_offline_db(data() / "offline.db", stored);
    ASSERT_TRUE(db);
    ASSERT_TRUE(offline::kv_set(*db, "device", "kept"));
  }
  ASSERT_TRUE(run());
  EXPECT_EQ(errors, "");
  EXPECT_EQ(stored_key(), stored) << "used unchanged";
  EXPECT_EQ(kv("device"), "kept");
  // The step records the new name of a moved database under "set_aside". No such row means that
  // the file was used in place.
  EXPECT_EQ(kv("set_aside"), std::nullopt);
}

// The parameter tells whether another connection keeps the database open during the step.
class SetAside : public SetupStep, public testing::WithParamInterface<bool> {};

TEST_P(SetAside, AnUnreadableDatabaseIsMovedWithItsCompanionsAndKeepsItsRows) {
  bool held = GetParam();
  // foreign_key is not in the credential store, so the step finds no key, makes a new one and
  // cannot read this file with it.
  std::optional<offline::Database> other = place_foreign_database(held);
  // Confirms the arrangement itself: a log beside the open database, none after a proper close.
  ASSERT_EQ(fs::exists(data() / "offline.db-wal"), held);
  // The name carries the time of the move in seconds. Readings before and after the step bound it,
  // so no fixed clock is needed.
  int64_t before = offline::unix_now();
  ASSERT_TRUE(run());
  int64_t after = offline::unix_now();
  EXPECT_EQ(errors, "");

  std::optional<std::string> name = kv("set_aside");
  ASSERT_TRUE(name);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*name, match, std::regex(R"(offline-unreadable-(\d+)\.db)"))) << *name;
  int64_t stamp = std::stoll(match[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Checked both ways: a held database takes its log and index along, and a closed one had none,
  // so none may appear.
  EXPECT_EQ(fs::exists(data() / (*name + "-wal")), held) << "the log goes with its database";
  EXPECT_EQ(fs::exists(data() / (*name + "-shm")), held);
  EXPECT_TRUE(store_open()) << "a fresh database";
  // The old rows are not copied over. store_open() above makes sure that this nullopt means a
  // missing row and not a closed database.
  EXPECT_EQ(kv("device"), std::nullopt);
  EXPECT_TRUE(stored_key());

  // The copy still opens with the key it was written with, its rows and log intact.
  other.reset();
  // The old key has to open it, as the set-aside renames the file and does not encrypt it again.
  auto copy = offline::open_offline_db(data() / *name, foreign_key);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(offline::kv_get(*copy, "device"), "theirs");
}

INSTANTIATE_TEST_SUITE_P(Files, SetAside, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "in_use_elsewhere" : "closed";
                         });

// The move never replaces a file: here every name the set-aside could take in the next half
// minute is taken already (by the copy of an earlier start, say).
class SetAsideBlocked : public SetupStep {
 protected:
  void block_names(const std::string& suffix) {
    int64_t now = offline::unix_now();
    // Covers 33 seconds: with now at 1000, the names for 998 to 1030 are taken. With the suffix
    // "-shm" only the index's new name is blocked, while those of the database and the log stay
    // free.
    for (int64_t s = now - 2; s <= now + 30; ++s) {
      std::ofstream(data() / (app::set_aside_name("offline.db", s) + suffix)) << "an earlier copy";
    }
  }
};

TEST_F(SetAsideBlocked, TheDatabaseCannotBeMoved) {
  fs::create_directories(data());
  // Plain text makes SQLite answer with code 26, the failure that leads to a set-aside. The folder
  // used in ADatabaseThatFailsOtherwiseStaysWhereItIs has to lead to none.
  std::ofstream(data() / "offline.db") << "not a database";
  block_names("");
  ASSERT_TRUE(run());
  // One line gives both reasons: why the database did not open, then why it could not be moved.
  EXPECT_EQ(errors, "offline store: file is not a database (code 26); setting it aside: File exists\n");
  EXPECT_FALSE(store_open());
  EXPECT_EQ(read_file(data() / "offline.db"), "not a database") << "left where it was";
  // The present second may not be the one the step tried, but it is among the blocked names as
  // well, and its file has to be untouched.
  EXPECT_EQ(read_file(data() / app::set_aside_name("offline.db", offline::unix_now())), "an earlier copy");
  EXPECT_TRUE(t.host->has_window("main")) << "the program runs online only";
}

TEST_F(SetAsideBlocked, ACompanionCannotBeMoved) {
  // The connection has to stay open until the step is over, or there would be no index to move.
  std::optional<offline::Database> other = place_foreign_database(/*keep_open=*/true);
  block_names("-shm");
  ASSERT_TRUE(run());
  EXPECT_EQ(errors, "offline store: file is not a database (code 26); setting it aside: File exists\n");
  EXPECT_FALSE(store_open());
  // A move that fails halfway is not undone: the database and its log already have their new
  // names, and the index stays under the old one.
  EXPECT_FALSE(fs::exists(data() / "offline.db")) << "what was moved stays moved";
  EXPECT_FALSE(fs::exists(data() / "offline.db-wal"));
  EXPECT_TRUE(fs::exists(data() / "offline.db-shm"));
}

TEST_F(SetupStep, ADatabaseThatFailsOtherwiseStaysWhereItIs) {
  fs::create_directories(data() / "offline.db");  // a folder in its place
  ASSERT_TRUE(run());
  EXPECT_TRUE(errors.starts_with("offline store: ")) << errors;
  // Being unreadable as a database is what leads to a move. After another failure the path is left
  // alone and the program goes on without the store.
  EXPECT_EQ(errors.find("setting it aside"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_FALSE(store_open());
  EXPECT_TRUE(fs::is_directory(data() / "offline.db"));
}

// arrange gets the whole fixture, not just the TestApp, because a case may need data() as well.
struct FolderCase {
  std::string name;
  std::function<void(SetupStep&)> arrange;
  bool server_registered;  // how far the step came
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupFolder : public SetupStep, public testing::WithParamInterface<FolderCase> {};

TEST_P(SetupFolder, AFolderThatCannotBeHadStopsTheProgram) {
  GetParam().arrange(*this);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
  // Tells a stop before the server was registered from one after it. In both cases no window opens
  // and no updater state is registered.
  EXPECT_EQ(static_cast<bool>(server()), GetParam().server_registered);
  EXPECT_FALSE(t.host->has_window("main"));
  EXPECT_FALSE(t.app->states().try_get<updater::State>());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SetupFolder,
    testing::Values(
        FolderCase{"not_resolvable_with_a_key",
                   [](SetupStep& s) { s.t.folders->set_unresolvable("roaming", true); }, false},
        FolderCase{"not_creatable",
                   [](SetupStep& s) {
                     // Only the parent is made. The last part of the path then becomes a plain
                     // file, so no folder can be created there.
                     fs::create_directories(s.data().parent_path());
                     std::ofstream(s.data()) << "a file in the folder's place";
                   },
                   false},
        FolderCase{"not_resolvable_for_the_printer_choices",
                   [](SetupStep& s) {
                     // Without a key the step does not need the folder for the database, so it
                     // gets past that point and registers the server. The folder is first missed
                     // at the printer choices, hence true below.
                     s.t.credentials->fail_reads(CredentialError{CredentialError::Kind::Unavailable, ""});
                     s.t.folders->set_unresolvable("roaming", true);
                   },
                   true}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

TEST_F(SetupStep, ReadsThePrinterChoicesAndFallsBackToNone) {
  fs::create_directories(data());
  printing::Settings chosen;
  chosen.page = printing::Page{"Oficina"};
  std::ofstream(data() / "printers.json") << printing::write_settings(chosen);
  ASSERT_TRUE(run());
  auto state = t.app->states().try_get<printing::State>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->settings_path, data() / "printers.json");
  // The lambda returns by value, so the comparison works on a copy of the settings.
  EXPECT_EQ(state->settings.with([](auto& s) { return s; }), chosen);

  TestApp other{{.register_server = false}};
  other.app->states().manage(context);
  fs::create_directories(other.dir.path() / "roaming" / SERVICE);
  // Cut off after the colon, so it is not valid JSON. The step has to succeed, stay silent and use
  // default settings.
  std::ofstream(other.dir.path() / "roaming" / SERVICE / "printers.json") << "{\"page\": ";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup_app(other.app));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(other.app->states().get<printing::State>()->settings.with([](auto& s) { return s; }),
            printing::Settings{});
}

TEST_F(SetupStep, BuildsTheBackendAccessFromTheBuiltInAddresses) {
  server::Tokens tokens{"a", "r", 1, true};
  ASSERT_TRUE(t.credentials->write(SERVICE, "session", server::stored_form(tokens)));
  ASSERT_TRUE(run());
  auto s = server();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->upstream.base, "http://127.0.0.1:9") << "without its trailing slashes";
  EXPECT_EQ(s->web_origin, "http://127.0.0.1:9");
  ASSERT_TRUE(s->upstream.client);
  EXPECT_EQ(s->session.tokens(), tokens) << "the stored session, its expiry not looked at";
  EXPECT_TRUE(s->offline.online);
  // Asserted first, as the next line calls it.
  ASSERT_TRUE(s->open_browser);
  EXPECT_TRUE(s->open_browser("https://app.example/desktop/sign-in"));
  EXPECT_EQ(t.shell->opened_urls(), std::vector<std::string>{"https://app.example/desktop/sign-in"});
}

TEST_F(SetupStep, WithoutAnUpdaterMainOpensAtOnce) {
  ASSERT_TRUE(run());
  // The stamp takes 20 characters, as in 2026-01-31T09:05:07Z, and a space follows, so the message
  // starts at 21. On a shorter log substr throws and the test fails.
  EXPECT_EQ(startup_log().substr(21), "start 1.7.0\n");
  EXPECT_EQ(t.host->window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(t.host->window("main")->options.url, "vq://localhost/");
  auto state = t.app->states().get<updater::State>();
  EXPECT_FALSE(state->gate_active);
  EXPECT_EQ(state->status.with([](auto& s) { return s.stage; }), "");
  // The status route answers without an updater too, with nulls for what is not known.
  EXPECT_EQ(t.get("/api/desktop/update/status").body,
            R"({"pending":false,"percent":null,"stage":"","version":null})");
}

TEST_F(SetupStep, AnUpdateAddressThatIsNotHttpsBuildsNoUpdater) {
  with_updater("http://127.0.0.1:9/descargas/desktop/latest.json");
  ASSERT_TRUE(run());
  EXPECT_EQ(t.host->window_labels(), std::vector<std::string>{"main"});
  with_updater("not a URL");
  // Called directly because the step has already run on this app. It takes the client from the
  // registered server, so run() has to come first.
  EXPECT_FALSE(app::build_updater(*t.app, *context, server()->upstream.client));
  with_updater("https://127.0.0.1:9/descargas/desktop/latest.json");
  // The address is valid again, so the key alone is the reason for the refusal.
  context->settings.plugin_settings["updater"]["pubkey"] = "bm90IGEga2V5";
  EXPECT_FALSE(app::build_updater(*t.app, *context, server()->upstream.client)) << "a key that does not read";
}

TEST_F(SetupStep, WithAnUpdaterTheUpdaterWindowOpensAndTheGateStarts) {
  with_updater("https://127.0.0.1:9/descargas/desktop/latest.json");
  ASSERT_TRUE(run());
  // "main" is not open yet when the step returns with an active gate.
  EXPECT_EQ(t.host->window_labels(), std::vector<std::string>{"updater"});
  EXPECT_FALSE(t.host->is_visible("updater")) << "until its page has loaded";
  auto state = t.app->states().get<updater::State>();
  EXPECT_TRUE(state->gate_active);
  EXPECT_EQ(state->status.with([](auto& s) { return s.stage; }), "connecting");
  EXPECT_EQ(startup_log().substr(21), "start 1.7.0\n");
}

TEST_F(SetupStep, AnUpdaterWindowThatCannotOpenStopsTheProgramAfterTheStartLine) {
  with_updater("https://127.0.0.1:9/descargas/desktop/latest.json");
  // Hits the next window to open, which is the updater's.
  t.host->fail_next_opens(1, "no display");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no display");
  EXPECT_EQ(startup_log().substr(21), "start 1.7.0\n");
  // get() can be used here: unlike after a folder failure, the updater state is already
  // registered. The gate must not be left marked as active without its window.
  EXPECT_FALSE(t.app->states().get<updater::State>()->gate_active);
}

}  // namespace

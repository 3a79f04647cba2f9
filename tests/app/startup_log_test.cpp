// The start-up log: its line form and its size bound.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/updater/startup_log.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using test::TestApp;

// Calls updater::log_startup on temporary apps and compares the whole content of startup.log with
// a pattern or with what the file held before. A log that cannot be opened reads as empty text,
// which none of the patterns match, so a missing file fails as well. The cases for the size bound
// and for failures put files or folders in place before the call.
fs::path log_file(TestApp& t) {
  return t.dir.path() / "local" / "test.ventaro.desktop" / "logs" / "startup.log";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ends with the line end and is used with regex_match, so it also rules out a second line.
const std::regex ONE_LINE(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ start 1\.7\.0\n)");

TEST(StartupLog, FirstStartMakesTheFoldersAndOneLine) {
  TestApp t;
  updater::log_startup(t.app, "start 1.7.0");
  EXPECT_TRUE(std::regex_match(read_file(log_file(t)), ONE_LINE)) << read_file(log_file(t));
}

TEST(StartupLog, LinesAreAppendedAndMessagesWrittenUnchanged) {
  TestApp t;
  updater::log_startup(t.app, "start 1.7.0");
  updater::log_startup(t.app, "update check failed: line one\nline two (12 ms)");
  std::string text = read_file(log_file(t));
  // The line end inside the message stays as it is, so one entry can span several lines and only
  // its first carries a stamp.
  std::regex two(R"(\S+Z start 1\.7\.0\n\S+Z update check failed: line one\nline two \(12 ms\)\n)");
  EXPECT_TRUE(std::regex_match(text, two)) << text;
}

struct BoundCase {
  uintmax_t size_before;
  bool kept;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.size_before << " bytes";
}

class StartupLogBound : public testing::TestWithParam<BoundCase> {};

TEST_P(StartupLogBound, DeletesTheFileOnlyWhenItHasPassedTheBound) {
  TestApp t;
  fs::create_directories(log_file(t).parent_path());
  std::string before(GetParam().size_before, 'x');
  std::ofstream(log_file(t), std::ios::binary) << before;
  updater::log_startup(t.app, "start 1.7.0");
  std::string after = read_file(log_file(t));
  if (GetParam().kept) {
    // Guards the substr calls below, which throw when they start past the end.
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_TRUE(std::regex_match(after.substr(before.size()), ONE_LINE));
  } else {
    EXPECT_TRUE(std::regex_match(after, ONE_LINE)) << after.size() << " bytes";
  }
}

// The size counts before the new line is added: a file of 262,144 bytes is kept and grows past the
// bound, while one of 262,145 is deleted and the new line stands alone.
INSTANTIATE_TEST_SUITE_P(Sizes, StartupLogBound,
                         testing::Values(BoundCase{0, true}, BoundCase{262'143, true},
                                         BoundCase{262'144, true}, BoundCase{262'145, false},
                                         BoundCase{1'000'000, false}));

TEST(StartupLog, FailuresAreSilent) {
  TestApp t;
  t.folders->set_unresolvable("local", true);
  updater::log_startup(t.app, "start 1.7.0");
  EXPECT_FALSE(fs::exists(t.dir.path() / "local"));

  // The log folder's place is taken by a file: nothing is written and nothing fails.
  TestApp u;
  // Makes the parent of the log folder only, so that a plain file can take the folder's own place.
  fs::create_directories(log_file(u).parent_path().parent_path());
  std::ofstream(log_file(u).parent_path()) << "not a folder";
  updater::log_startup(u.app, "start 1.7.0");
  EXPECT_FALSE(fs::is_directory(log_file(u).parent_path()));
}

}  // namespace

// The program's private files: the modes they get, whether they were there before or not, and the
// whole-or-nothing write.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/private_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_open_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0644);
}

TEST(PrivateFiles, AWholeWriteIsPrivateAndReplacesTheFile) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::path file = dir.path() / "app" / "state" / "printers.json";
  ASSERT_TRUE(common::write_private_file(file, "first"));
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "app"), 0700u) << "a folder made on the way";
  EXPECT_EQ(mode_of(dir.path() / "app" / "state"), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0755u) << "a folder that was there is not the writer's";

  // A file that others could read, and a sibling left by a write that was cut short.
  write_open_file(file, "old");
  write_open_file(file.string() + ".tmp", std::string(10000, 'x'));
  ASSERT_TRUE(common::write_private_file(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  // A program of the user's own: executable by the owner, nobody else.
  fs::path program = dir.path() / "updates" / "installer";
  ASSERT_TRUE(common::write_private_file(program, "#!/bin/sh\n", 0755));
  EXPECT_EQ(mode_of(program), 0700u);
}

TEST(PrivateFiles, AFailedWriteLeavesTheFileAndNoSiblingAndNamesTheCall) {
  test::TempDir dir;
  fs::path file = dir.path() / "printers.json";
  ASSERT_TRUE(common::write_private_file(file, "kept"));

  // The rename cannot replace a folder.
  fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  auto renamed = common::write_private_file(folder, "new");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().message.starts_with("rename " + folder.string() + ".tmp: "))
      << renamed.error().message;
  EXPECT_FALSE(fs::exists(folder.string() + ".tmp"));

  // The sibling cannot be opened: a link stands in its place, and is not written through.
  fs::path target = dir.path() / "elsewhere";
  fs::create_symlink(target, file.string() + ".tmp");
  auto opened = common::write_private_file(file, "new");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message.starts_with("open " + file.string() + ".tmp: "))
      << opened.error().message;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(file), "kept");

  // A folder on the way cannot be made: a file stands there.
  write_open_file(dir.path() / "blocked", "");
  auto made = common::write_private_file(dir.path() / "blocked" / "printers.json", "new");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("mkdir " + (dir.path() / "blocked").string() + ": "))
      << made.error().message;
}

TEST(PrivateFiles, AnExistingFileKeepsItsContentAndGetsTheMode) {
  test::TempDir dir;
  fs::path database = dir.path() / "offline.db";
  ASSERT_TRUE(common::make_private_file(database));
  EXPECT_EQ(fs::file_size(database), 0u);
  EXPECT_EQ(mode_of(database), 0600u);

  write_open_file(database, "rows");
  ASSERT_TRUE(common::make_private_file(database));
  EXPECT_EQ(read_file(database), "rows");
  EXPECT_EQ(mode_of(database), 0600u);

  fs::path companion = dir.path() / "offline.db-wal";
  ASSERT_TRUE(common::make_private_if_present(companion));
  EXPECT_FALSE(fs::exists(companion)) << "a missing companion is not made";
  write_open_file(companion, "log");
  ASSERT_TRUE(common::make_private_if_present(companion));
  EXPECT_EQ(mode_of(companion), 0600u);
  EXPECT_EQ(read_file(companion), "log");

  fs::path log = dir.path() / "startup.log";
  write_open_file(log, "one\n");
  {
    auto fd = common::open_private_for_append(log);
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_TRUE(common::sys::write_all(*fd, "two\n"));
  }
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_EQ(mode_of(log), 0600u);
}

TEST(PrivateFiles, TheProgramsFoldersBelowABaseAre0700) {
  test::TempDir dir;
  fs::path base = dir.path() / "share";
  fs::create_directories(base / "app");
  ::chmod(base.c_str(), 0755);
  ::chmod((base / "app").c_str(), 0755);
  auto made = common::make_private_folders(base, fs::path("app") / "logs");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, base / "app" / "logs");
  EXPECT_EQ(mode_of(base), 0755u) << "the user's base folder is left alone";
  EXPECT_EQ(mode_of(base / "app"), 0700u) << "an existing folder of the program";
  EXPECT_EQ(mode_of(base / "app" / "logs"), 0700u);

  auto fresh = common::make_private_folders(dir.path() / "missing" / "share", "app");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(mode_of(dir.path() / "missing"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "missing" / "share" / "app"), 0700u);
}

}  // namespace

// Starting an update's installer on Linux: a verified package that is itself the installer, run
// detached in its passive mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/detached_installer.h"
#include "support/private_umask.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing record shows up as failed
// comparisons and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The package is a shell script left at mode 0644, so it can only run if start() makes it
// executable first. It writes its record under a .part name and renames it at the end.
TEST(DetachedInstaller, RunsThePackageInASessionOfItsOwnWithItsArguments) {
  test::TempDir dir;
  fs::path package = dir.path() / "ventaro-1.8.0-installer";
  fs::path record = dir.path() / "record.txt";
  // The installer writes its arguments, its session, its standard input's target and its umask.
  std::ofstream(package)
      << "#!/bin/sh\n"
      << "{ printf '%s\\n' \"$@\"; ps -o sid= -p $$ | tr -d ' '; echo $$; readlink /proc/$$/fd/0; umask; }"
      << " > '" << record.string() << ".part' && mv '" << record.string() << ".part' '" << record.string()
      << "'\n";
  ::chmod(package.c_str(), 0644);

  // The program's own files are private; the installer's are as the user would make them.
  test::PrivateUmask private_files(022);
  platform::DetachedInstaller installer;
  auto started = installer.start(package, {"--passive"});
  ASSERT_TRUE(started) << started.error().message;
  // The rename makes the record appear complete, so waiting for it to exist is enough and no
  // half-written file is read.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(record); }, 10s));

  // The lines are read in the order the script prints them; a change to one side needs the same
  // change to the other.
  std::istringstream lines(read_file(record));
  std::string argument, session, pid, input, mask;
  std::getline(lines, argument);
  std::getline(lines, session);
  std::getline(lines, pid);
  std::getline(lines, input);
  std::getline(lines, mask);
  EXPECT_EQ(argument, "--passive");
  // A session's id is the process id of its leader, so equal values mean the script's shell leads
  // the session.
  EXPECT_EQ(session, pid) << "it leads a session of its own";
  EXPECT_NE(session, std::to_string(::getsid(0)));
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(mask, "0022");
  // The mode goes from 0644 to 0700: the owner gains execute, and group and others lose their read
  // access.
  EXPECT_EQ(fs::status(package).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(DetachedInstaller, APackageThatCannotRunIsAFailure) {
  test::TempDir dir;
  fs::path not_a_program = dir.path() / "installer";
  std::ofstream(not_a_program) << "no interpreter line, no executable format";
  platform::DetachedInstaller installer;
  // The kernel refuses the file at exec, and that error has to come back through start()'s result,
  // although the installer runs detached.
  auto started = installer.start(not_a_program, {"--passive"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "the installer could not be started: Exec format error");

  // A missing file fails one step earlier, when its mode is changed, hence the different message.
  auto missing = installer.start(dir.path() / "gone", {"--passive"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the installer cannot be made executable: No such file or directory");
}

}  // namespace

// Serial delivery through a real pseudo-terminal pair: the program writes to one end, the test
// reads the other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/linux/serial_ports.h"
#include "platform/testing/fake_spooler.h"
#include "printing/delivery.h"
#include "support/temp_dir.h"

namespace {

class PtyPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // openpty takes no buffer size, so the array has to be large enough for the device name.
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
    path = name;
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then the descriptors may still be -1.
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }

  // Reads from the other end until `size` bytes came, nothing more arrives for a while, or the
  // limit is reached.
  std::future<std::string> read_other_end(size_t size) {
    // The reader needs its own thread: a pseudo-terminal buffers little, so a large write only
    // finishes while the other end is being drained.
    return std::async(std::launch::async, [fd = master, size] {
      std::string got;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      char buffer[65536];
      while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A poll that ends without data goes back to the loop condition, so a pause of 200 ms does
        // not end the reading; the size, the deadline or a failed read does.
        if (::poll(&p, 1, 200) <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    });
  }

  int master = -1;
  int slave = -1;  // kept open so that the pair stays up between opens
  std::string path;
  platform::LinuxSerialPorts ports;
  platform::testing::FakeSpooler no_spooler;
};

TEST_F(PtyPair, TheStreamArrivesByteForByteAtTheOtherEnd) {
  std::string data;
  for (int r = 0; r < 1024; ++r) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));  // line ends and controls included
  }
  auto received = read_other_end(data.size());
  printing::RawJob job{.data = data, .target = printing::Target{printing::Target::Serial{path, 115200}}};
  auto sent = printing::device::send_raw(job, no_spooler, ports);
  ASSERT_TRUE(sent) << sent.error();
  std::string got = received.get();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

// Opens the port as the user nobody, who, unlike root, is held back by the exclusive flag; gives
// the error number of the open, 0 when it succeeded.
int open_as_nobody(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and exit: the test's other threads may hold any lock.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(255);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(PtyPair, AJobLeavesThePortFreeForTheNextWhileTheOtherEndStaysOpen) {
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0) << std::strerror(errno);
  for (int job = 1; job <= 2; ++job) {
    SCOPED_TRACE(job);
    std::string data(5000, static_cast<char>('0' + job));
    auto received = read_other_end(data.size());
    auto sent = printing::device::send_to_serial(ports, path, 9600, data, server::Lang::Es);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(received.get(), data);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(slave, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    EXPECT_EQ(exclusive, 0);
    int refused = open_as_nobody(path);
    EXPECT_EQ(refused, 0) << std::strerror(refused);
  }
}

TEST_F(PtyPair, AFinalDrainThatNeverEndsFailsWithinItsBound) {
  // Nobody reads the other end, and the port's bytes stay there. A pseudo-terminal keeps no
  // output queue of its own, so what the port still holds is what the other end has not read.
  termios raw{};
  ASSERT_EQ(::tcgetattr(master, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);
  platform::LinuxSerialPorts unread_ports([fd = master](int) -> common::Result<int> {
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, 100);  // until the written bytes have reached the other end
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) return common::fail(std::strerror(errno));
    return unread;
  });
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    auto sent = printing::device::send_to_serial(unread_ports, path, 9600, std::string(1000, 'x'),
                                                 english ? server::Lang::En : server::Lang::Es,
                                                 std::chrono::milliseconds(300));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), english ? "Could not write to the port " + path + ": the flush timed out."
                                    : "No se pudo escribir en el puerto " + path + ": the flush timed out.");
    ASSERT_EQ(::tcflush(master, TCIFLUSH), 0);
  }
}

TEST_F(PtyPair, PortsThatCannotBeOpenedGiveTheOpenFailureText) {
  test::TempDir dir;
  std::string regular = (dir.path() / "not-a-port").string();
  { std::ofstream(regular) << ""; }
  struct Case {
    std::string path;
    uint32_t baud;
    bool english;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"/dev/ventaro-no-such-port", 9600, false,
            "No se pudo abrir el puerto /dev/ventaro-no-such-port: No such file or directory. Revisa que la "
            "impresora "
            "esté encendida y emparejada."},
           {"/dev/ventaro-no-such-port", 9600, true,
            "The port /dev/ventaro-no-such-port could not be opened: No such file or directory. Check that "
            "the printer "
            "is on and paired."},
           {regular, 9600, true,
            "The port " + regular +
                " could not be opened: Inappropriate ioctl for device. Check that the printer is on "
                "and paired."},
           {path, 0, true,
            "The port " + path +
                " could not be opened: unsupported baud rate 0. Check that the printer is on and paired."},
       }) {
    SCOPED_TRACE(c.path);
    auto sent = printing::device::send_to_serial(ports, c.path, c.baud, "x",
                                                 c.english ? server::Lang::En : server::Lang::Es);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.text);
  }
}

TEST_F(PtyPair, AWriteThatCannotFinishFailsWithinItsTimeOut) {
  auto port = ports.open(path, 9600);
  ASSERT_TRUE(port) << port.error().message;
  // Nobody reads the other end: the pair's buffer fills and the write gives up.
  auto written = (*port)->write(std::string(1 << 20, 'x'), std::chrono::milliseconds(300));
  ASSERT_FALSE(written);
  // The exact text matters: a write that failed for another reason would also return an error.
  EXPECT_EQ(written.error().message, "the write timed out");
}

}  // namespace

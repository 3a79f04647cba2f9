#pragma once
// A private CUPS server for tests: cupsd started with its own folders, socket and logs in a
// temporary directory and stopped at the end, and queues made on it with lpadmin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux/child_process.h"
#include "support/temp_dir.h"

namespace test {

inline constexpr const char* CUPSD_BINARY = "/usr/sbin/cupsd";
inline constexpr const char* LPADMIN_BINARY = "/usr/sbin/lpadmin";
inline constexpr const char* SOCKET_BACKEND = "/usr/lib/cups/backend/socket";

inline bool accepts_connections(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A label printer's driver: 2 × 1 inch labels at 203 dots per inch.
inline constexpr const char* LABEL_PPD = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Test"
*Product: "(Label)"
*ModelName: "Test Label"
*ShortNickName: "Test Label"
*NickName: "Test Label"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-raw 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: w144h72
*PageSize w144h72/2 x 1 in: "<</PageSize[144 72]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: w144h72
*PageRegion w144h72/2 x 1 in: "<</PageSize[144 72]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: w144h72
*ImageableArea w144h72/2 x 1 in: "0 0 144 72"
*DefaultPaperDimension: w144h72
*PaperDimension w144h72/2 x 1 in: "144 72"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 DPI: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
)ppd";

// A driver that takes PDF documents and hands them to the device unchanged, so that the loopback
// printer behind the queue receives what the program drew: one paper size, in points, printable to
// its edges, at one resolution.
inline std::string pdf_ppd(int width_pt, int height_pt, int dpi) {
  std::string size = "w" + std::to_string(width_pt) + "h" + std::to_string(height_pt);
  std::string dims = std::to_string(width_pt) + " " + std::to_string(height_pt);
  std::string res = std::to_string(dpi) + "dpi";
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n*PCFileName: \"PAGES.PPD\"\n*Manufacturer: \"Test\"\n"
         "*Product: \"(Pages)\"\n*ModelName: \"Test Pages\"\n*ShortNickName: \"Test Pages\"\n"
         "*NickName: \"Test Pages\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
         "*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
         "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n*cupsVersion: 2.4\n"
         "*cupsFilter: \"application/pdf 0 -\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: " +
         size + "\n*PageSize " + size + ": \"<</PageSize[" + dims +
         "]>>setpagedevice\"\n*CloseUI: *PageSize\n"
         "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
         "*DefaultPageRegion: " +
         size + "\n*PageRegion " + size + ": \"<</PageSize[" + dims +
         "]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
         "*DefaultImageableArea: " +
         size + "\n*ImageableArea " + size + ": \"0 0 " + dims +
         "\"\n"
         "*DefaultPaperDimension: " +
         size + "\n*PaperDimension " + size + ": \"" + dims +
         "\"\n"
         "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
         "*DefaultResolution: " +
         res + "\n*Resolution " + res + ": \"<</HWResolution[" + std::to_string(dpi) + " " +
         std::to_string(dpi) + "]>>setpagedevice\"\n*CloseUI: *Resolution\n";
}

// cupsd with every folder, its socket and its logs in a temporary directory; stopped at the end.
class PrivateCups {
 public:
  PrivateCups() {
    // The backends run as an unprivileged user and read the spooled files.
    ::chmod(m_dir.path().c_str(), 0755);
    for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log"}) {
      std::filesystem::create_directories(m_dir.path() / sub);
      ::chmod((m_dir.path() / sub).c_str(), 0755);
    }
    auto at = [&](const char* sub) { return (m_dir.path() / sub).string(); };
    m_socket = (m_dir.path() / "cups.sock").string();
    write_text(m_dir.path() / "conf" / "cups-files.conf",
               "ServerRoot " + at("conf") + "\nRequestRoot " + at("spool") + "\nCacheDir " + at("cache") +
                   "\nStateDir " + at("state") + "\nTempDir " + at("tmp") + "\nErrorLog " + at("log") +
                   "/error_log\nAccessLog " + at("log") + "/access_log\nPageLog " + at("log") +
                   "/page_log\nSystemGroup root\n");
    write_text(
        m_dir.path() / "conf" / "cupsd.conf",
        "LogLevel info\nListen " + m_socket +
            "\nBrowsing No\nWebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    m_pid =
        spawn({CUPSD_BINARY, "-f", "-c", at("conf") + "/cupsd.conf", "-s", at("conf") + "/cups-files.conf"},
              m_dir.path() / "cupsd.out");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
      if (accepts_connections(m_socket)) {
        m_ready = true;
        break;
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;  // it ended on its own
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PrivateCups() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    wait_for(m_pid, std::chrono::seconds(10));
  }

  bool ready() const { return m_ready; }
  const std::string& server() const { return m_socket; }
  const std::filesystem::path& dir() const { return m_dir.path(); }
  std::string log() const {
    return read_text(m_dir.path() / "cupsd.out") + read_text(m_dir.path() / "log" / "error_log");
  }

  // Runs lpadmin against this server; true when it succeeded.
  bool lpadmin(std::vector<std::string> args) {
    args.insert(args.begin(), {LPADMIN_BINARY, "-h", m_socket});
    pid_t pid = spawn(args, m_dir.path() / "lpadmin.out");
    return pid > 0 && wait_for(pid, std::chrono::seconds(30)) == 0;
  }
  std::string lpadmin_log() const { return read_text(m_dir.path() / "lpadmin.out"); }

 private:
  test::TempDir m_dir;
  std::string m_socket;
  pid_t m_pid = -1;
  bool m_ready = false;
};

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {CUPSD_BINARY, LPADMIN_BINARY, SOCKET_BACKEND}) {
      if (::access(needed, X_OK) != 0)
        GTEST_SKIP() << needed << " is not installed (Debian's cups package has it)";
    }
    // A default chosen through the environment would win over the server's.
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    cups = std::make_unique<PrivateCups>();
    ASSERT_TRUE(cups->ready()) << "the private cupsd did not start:\n" << cups->log();
  }

  // A raw queue whose device is the loopback printer.
  void add_raw_queue(const std::string& name, uint16_t port) {
    ASSERT_TRUE(cups->lpadmin({"-p", name, "-v", "socket://127.0.0.1:" + std::to_string(port), "-E"}))
        << cups->lpadmin_log();
  }
  // A queue with that driver whose device is the loopback printer on that port; by default one that
  // nobody listens on.
  void add_driver_queue(const std::string& name, const std::string& ppd_text, uint16_t port = 1) {
    std::filesystem::path ppd = cups->dir() / (name + ".ppd");
    write_text(ppd, ppd_text);
    ASSERT_TRUE(cups->lpadmin(
        {"-p", name, "-v", "socket://127.0.0.1:" + std::to_string(port), "-P", ppd.string(), "-E"}))
        << cups->lpadmin_log();
  }

  std::unique_ptr<PrivateCups> cups;
};

}  // namespace test

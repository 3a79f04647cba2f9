#pragma once
// A private desktop for tests: a virtual X display and a session bus of their own, child processes
// that die with the test, and a throwaway home with its XDG folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace test {

namespace fs = std::filesystem;

// Changes to the environment of a child: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept { *this = std::move(other); }
  Process& operator=(Process&& other) noexcept {
    stop();
    m_pid = std::exchange(other.m_pid, -1);
    m_status = other.m_status;
    return *this;
  }
  ~Process() { stop(); }

  // Starts the program with the changed environment; its output goes to `output` (else inherited),
  // `keep_fd` stays open in it and `input_fd` becomes its standard input. The child is killed when
  // the thread that started it ends.
  static Process start(const std::vector<std::string>& argv, const EnvChanges& env = {},
                       const std::optional<fs::path>& output = std::nullopt, int keep_fd = -1,
                       int input_fd = -1) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out_fd = -1;
    if (output) {
      out_fd = ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out_fd < 0) throw std::runtime_error("cannot open " + output->string());
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      if (out_fd >= 0) {
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
      }
      if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
      if (input_fd >= 0) ::dup2(input_fd, 0);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (out_fd >= 0) ::close(out_fd);
    Process process;
    process.m_pid = pid;
    return process;
  }

  pid_t pid() const { return m_pid; }

  bool running() {
    if (m_pid < 0 || m_status) return false;
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) m_status = status;
    return done == 0;
  }

  // The exit code once it has ended within the limit (128 + signal for a killed one).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_status) return std::nullopt;
    return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
  }

  void stop() {
    if (m_pid < 0) return;
    if (running()) {
      ::kill(m_pid, SIGTERM);
      if (!wait_exit(std::chrono::seconds(5))) {
        ::kill(m_pid, SIGKILL);
        wait_exit(std::chrono::seconds(5));
      }
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

// Reads what a child writes to a pipe until it closes the line, with a bound.
inline std::string read_line_from(int fd, std::chrono::milliseconds limit) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// An Xvfb server on a free display number.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_server = Process::start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                              {}, std::nullopt, fds[1]);
    ::close(fds[1]);
    std::string number = read_line_from(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    m_name = ":" + number;
  }
  const std::string& name() const { return m_name; }

 private:
  Process m_server;
  std::string m_name;
};

// A session bus that activates no services, so nothing starts behind the test's back; or only the
// keyring's password prompter, on the given display, where nobody answers it.
class SessionBus {
 public:
  explicit SessionBus(const fs::path& dir,
                      const std::optional<std::string>& prompter_display = std::nullopt) {
    fs::create_directories(dir);
    fs::path config = dir / "session.conf";
    std::string services;
    if (prompter_display) {
      fs::create_directories(dir / "services");
      std::ofstream(dir / "services" / "org.gnome.keyring.SystemPrompter.service")
          << "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/bin/env DISPLAY="
          << *prompter_display << " GDK_BACKEND=x11 NO_AT_BRIDGE=1 /usr/libexec/gcr-prompter\n";
      services = "  <servicedir>" + (dir / "services").string() + "</servicedir>\n";
    }
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
        << dir.string() << R"(</listen>
)" << services
        << R"(  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_daemon =
        Process::start({"/usr/bin/dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + config.string(),
                        "--print-address=" + std::to_string(fds[1])},
                       {}, dir / "dbus.log", fds[1]);
    ::close(fds[1]);
    m_address = read_line_from(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (m_address.empty()) throw std::runtime_error("dbus-daemon did not start");
  }
  const std::string& address() const { return m_address; }

 private:
  Process m_daemon;
  std::string m_address;
};

// A Secret Service of its own on a private session bus: gnome-keyring, unlocked with a throwaway
// password (without it the daemon waits for a prompt and every call fails).
class PrivateKeyring {
 public:
  enum class Start { Unlocked, WithoutKeyring };

  // `env` names the bus and the home the keyring keeps its files in. Without a keyring, the first
  // write asks for the password of a new one.
  PrivateKeyring(const EnvChanges& env, const fs::path& log, Start start = Start::Unlocked) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (start == Start::Unlocked && ::write(fds[1], "pw", 2) != 2) throw std::runtime_error("write failed");
    ::close(fds[1]);
    std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (start == Start::Unlocked) argv.push_back("--unlock");
    m_daemon = Process::start(argv, env, log, -1, fds[0]);
    ::close(fds[0]);
    // Ready once it owns its name on the bus; at most 10 s.
    for (int i = 0; i < 100; ++i) {
      Process query = Process::start(
          {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
          env, log.string() + ".query");
      query.wait_exit(std::chrono::seconds(5));
      std::ifstream answer(log.string() + ".query");
      std::string text((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
      if (text.find("boolean true") != std::string::npos) return;
      if (!m_daemon.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("gnome-keyring-daemon did not start");
  }

 private:
  Process m_daemon;
};

// A home of its own: the XDG folders under it, and the variables that point there.
inline EnvChanges private_home(const fs::path& home) {
  for (const char* dir : {".local/share", ".config", ".cache", ".local/state", "run"})
    fs::create_directories(home / dir);
  fs::permissions(home / "run", fs::perms::owner_all);
  return {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"NO_AT_BRIDGE", "1"},
  };
}

inline void apply_here(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// One display, session bus and home for the whole test program, set in its own environment before
// GTK or GLib read it: GTK connects to one display per process and GLib reads the folders once.
struct SharedDesktop {
  TempDir dir;
  VirtualDisplay display;
  SessionBus bus{dir.path() / "bus"};
  fs::path home = dir.path() / "home";

  SharedDesktop() {
    EnvChanges env = private_home(home);
    env["DISPLAY"] = display.name();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    env["GDK_BACKEND"] = "x11";
    apply_here(env);
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
  }
};

inline SharedDesktop& shared_desktop() {
  static SharedDesktop desktop;
  return desktop;
}

}  // namespace test

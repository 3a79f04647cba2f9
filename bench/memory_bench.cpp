// What the printing routes cost in memory for one body of 15 MiB: the highest resident size the
// route reaches beyond what the process held before it (the body included), per byte of body; and
// what a backend answer that never ends costs, per byte of its road's limit.
// Each route is measured in a fresh process of its own, so that one route's peak cannot hide
// another's. The raster route prints the largest ticket to a network printer on loopback, the page
// route a sheet of noise (a PNG that does not compress) on a PDF device as the Linux one draws
// them, and the settings route saves a ticket printer; each body carries besides a member that no
// reader looks at, an array of small numbers, which costs the most when built. The timed part sets
// each route's reader against checking the same body as JSON.
#include <netinet/in.h>
#include <spng.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_app.h"
#include "common/crypto.h"
#include "common/memory.h"
#include "platform/linux/cairo_device.h"
#include "platform/testing/fake_serial_ports.h"
#include "platform/testing/fake_spooler.h"
#include "png_file.h"
#include "printing/page_job.h"
#include "printing/raster.h"
#include "printing/settings.h"
#include "printing/state.h"
#include "ratio.h"
#include "server/upstream.h"
#include "support/fake_backend.h"

namespace {

constexpr size_t BODY_SIZE = size_t{15} << 20;

// A member that no reader looks at, of exactly `bytes` bytes with its name and a comma before it.
std::string skipped_member(size_t bytes) {
  std::string out = ",\"notes\":[";
  while (out.size() + 3 < bytes) out += "0,";
  out += "0]";
  out.append(bytes - std::min(bytes, out.size()), ' ');
  return out;
}

// `head` (an object without its closing brace) filled up to the body size.
std::string filled(std::string head) {
  head += skipped_member(BODY_SIZE - head.size() - 1);
  return head + "}";
}

std::string raster_body() {
  constexpr uint32_t WIDTH = 2048, HEIGHT = 40000;
  std::string bits(WIDTH / 8 * HEIGHT, '\0');
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>(i * 131 + (i >> 11));
  return filled(R"({"width":2048,"height":40000,"data":")" +
                common::base64_encode(bits, common::Base64::Standard) + "\"");
}

// Colour noise: the file is as large as the image it holds.
std::string noise_png(uint32_t width, uint32_t height) {
  std::string rows(size_t{width} * height * 3, '\0');
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (char& c : rows) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bench::png_file(width, height, SPNG_COLOR_TYPE_TRUECOLOR, rows);
}

std::string page_body() {
  return filled(R"({"to":"page","width_mm":215.9,"height_mm":279.4,"pages":[")" +
                common::base64_encode(noise_png(1800, 2000), common::Base64::Standard) + "\"]");
}

std::string settings_body() {
  return filled(R"({"ticket":{"target":{"kind":"network","host":"127.0.0.1","port":9100}},"page":null)");
}

// ---- the printer devices of Linux, without a queue ----

// US Letter at 300 dpi, drawn on a PDF document as the CUPS device draws it; the finished document
// is dropped instead of going to a queue.
class PdfDevice : public platform::PrinterDevice {
 public:
  platform::DeviceCaps caps() override { return {2550, 3300, 300, 300}; }
  int32_t device_cap(platform::DeviceCap cap) override {
    switch (cap) {
      case platform::DeviceCap::HorzRes:
      case platform::DeviceCap::PhysicalWidth:
        return 2550;
      case platform::DeviceCap::VertRes:
      case platform::DeviceCap::PhysicalHeight:
        return 3300;
      default:
        return 300;
    }
  }
  common::Result<void> start_doc(const std::string&) override {
    auto document = platform::cairo_pdf::PdfDocument::create({612, 792, 0, 0, 300, 300});
    if (!document) return tl::unexpected(document.error());
    m_document = std::move(*document);
    return {};
  }
  common::Result<void> start_page() override {
    m_document->start_page();
    return {};
  }
  void stretch_dib_bits(const platform::DibStretch& stretch) override { m_document->draw(stretch); }
  common::Result<void> end_page() override { return m_document->end_page(); }
  common::Result<void> end_doc() override {
    auto pdf = m_document->finish();
    m_document.reset();
    if (!pdf) return tl::unexpected(pdf.error());
    return {};
  }
  void abort_doc() override { m_document.reset(); }

 private:
  std::unique_ptr<platform::cairo_pdf::PdfDocument> m_document;
};

class PdfDevices : public platform::PrinterDevices {
 public:
  common::Result<std::unique_ptr<platform::PrinterDevice>> open(const std::string&) override {
    return std::unique_ptr<platform::PrinterDevice>(std::make_unique<PdfDevice>());
  }
};

// A network printer on loopback that reads and drops everything; gives its port.
uint16_t start_discarding_printer() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  // Lives until the process ends.
  std::thread([listener] {
    char buffer[65536];
    while (true) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    }
  }).detach();
  return ntohs(address.sin_port);
}

// ---- peaks ----

// A figure of /proc/self/status, in bytes; 0 when it cannot be read.
size_t status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0)
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

// In the child: makes the application, routes one body and prints what the peak grew by.
int measure(const std::string& route) {
  common::map_large_blocks();  // as the program does at its start
  uint16_t printer_port = start_discarding_printer();
  bench::BenchApp bench(app::Services{.spooler = std::make_shared<platform::testing::FakeSpooler>(),
                                      .serial_ports = std::make_shared<platform::testing::FakeSerialPorts>(),
                                      .printer_devices = std::make_shared<PdfDevices>()});
  char folder[] = "/tmp/ventaro-memory-XXXXXX";
  if (printer_port == 0 || ::mkdtemp(folder) == nullptr) return 1;
  printing::Settings settings{
      .ticket =
          printing::Ticket{.target = printing::Target{printing::Target::Network{"127.0.0.1", printer_port}}},
      .page = printing::Page{"Hojas"}};
  bench.app->states().manage(std::make_shared<printing::State>(
      bench.runtime->executor(), std::string(folder) + "/printers.json", settings));

  http::Request request{"POST", "/api/desktop/print/raster", {}, {}};
  if (route == "page") request.uri = "/api/desktop/print/page";
  if (route == "settings") request = http::Request{"PUT", "/api/desktop/printers", {}, {}};
  request.body = route == "raster" ? raster_body() : route == "page" ? page_body() : settings_body();
  const size_t body = request.body.size();

  // From here on the peak counts from what the process holds now.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const size_t before = status_bytes("VmRSS");
  http::Answer answer = bench.route(std::move(request));
  const size_t peak = status_bytes("VmHWM");
  std::filesystem::remove_all(folder);
  if (answer.status != 200 || peak == 0) {
    std::fprintf(stderr, "%s: %d %s\n", route.c_str(), answer.status, answer.body.c_str());
    return 1;
  }
  std::printf("%zu %zu\n", peak > before ? peak - before : 0, body);
  std::fflush(stdout);
  // The runtime and its tasks are not torn down: the figure is taken.
  std::_Exit(0);
}

// In the child: one request whose backend answer never ends, on the forwarded road (GET of a
// backend area) or on a road whose answer the program reads as JSON itself (sign-in); prints what
// the peak grew by and the road's limit.
int measure_endless(const std::string& road, const std::string& backend) {
  common::map_large_blocks();
  bench::BenchApp bench({}, backend);
  const bool forwarded = road == "forwarded";
  http::Request request =
      forwarded ? http::Request{"GET", "/api/backend/me", {}, {}}
                : http::Request{"POST", "/api/auth/login", {}, R"({"email":"a@b.c","password":"pw"})"};
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const size_t before = status_bytes("VmRSS");
  http::Answer answer = bench.route(std::move(request));
  const size_t peak = status_bytes("VmHWM");
  if ((forwarded && answer.status != 502) || peak == 0) {
    std::fprintf(stderr, "%s: %d %s\n", road.c_str(), answer.status, answer.body.c_str());
    return 1;
  }
  const size_t limit =
      forwarded ? server::upstream::FORWARDED_ANSWER_LIMIT : server::upstream::JSON_ANSWER_LIMIT;
  std::printf("%zu %zu\n", peak > before ? peak - before : 0, limit);
  std::fflush(stdout);
  std::_Exit(0);
}

// Runs `arguments` in a child process of this program; its two figures, or none.
std::optional<std::pair<size_t, size_t>> child_figures(const std::string& arguments) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::nullopt;
  std::string command = std::string("'") + self + "' " + arguments;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  size_t first = 0, second = 0;
  bool read = std::fscanf(child, "%zu %zu", &first, &second) == 2;
  if (::pclose(child) != 0 || !read || second == 0) return std::nullopt;
  return std::pair{first, second};
}

// In the parent: each figure from a child process of its own.
std::vector<bench::Figure> peaks() {
  std::vector<bench::Figure> out;
  for (const char* route : {"raster", "page", "settings"}) {
    auto figures = child_figures(std::string("--child=") + route);
    if (!figures) return {};
    out.push_back({std::string("peak memory / body bytes, ") + route + " route (15 MiB)",
                   static_cast<double>(figures->first) / static_cast<double>(figures->second)});
  }
  // Chunked, 64 KiB at a time, for up to 1 GiB; served from this process, so that the child's peak
  // is the program's alone.
  test::FakeBackend backend({.record = false});
  backend.on("GET", "/me", test::Reply::endless(200));
  backend.on("POST", "/auth/login", test::Reply::endless(200));
  for (const char* road : {"forwarded", "json"}) {
    auto figures = child_figures(std::string("--endless=") + road + " " + backend.base_url());
    if (!figures) return {};
    out.push_back({std::string("endless backend answer, ") + road + " road: peak / limit (" +
                       std::to_string(figures->second >> 20) + " MiB)",
                   static_cast<double>(figures->first) / static_cast<double>(figures->second)});
  }
  return out;
}

// ---- the readers' speed ----

const std::string& body_of(const std::string& route) {
  static const std::string raster = raster_body(), page = page_body(), settings = settings_body();
  return route == "raster" ? raster : route == "page" ? page : settings;
}

void BM_CheckAsJson(benchmark::State& state, const std::string& route) {
  const std::string& body = body_of(route);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(body));
}

void BM_Read(benchmark::State& state, const std::string& route) {
  const std::string& body = body_of(route);
  for (auto _ : state) {
    if (route == "raster") {
      auto job = printing::read_raster_job(body);
      if (!job) state.SkipWithError("the raster body does not read");
      benchmark::DoNotOptimize(job);
    } else if (route == "page") {
      auto job = printing::read_page_job(body);
      if (!job) state.SkipWithError("the page body does not read");
      benchmark::DoNotOptimize(job);
    } else {
      auto settings = printing::read_settings(body);
      if (!settings) state.SkipWithError("the settings body does not read");
      benchmark::DoNotOptimize(settings);
    }
  }
}

BENCHMARK_CAPTURE(BM_CheckAsJson, raster, std::string("raster"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, raster, std::string("raster"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckAsJson, page, std::string("page"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, page, std::string("page"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckAsJson, settings, std::string("settings"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, settings, std::string("settings"))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with("--child=")) return measure(argv[1] + 8);
  if (argc == 3 && std::string_view(argv[1]).starts_with("--endless=")) {
    return measure_endless(argv[1] + 10, argv[2]);
  }
  return bench::main_with_ratios(
      argc, argv,
      {{"read_raster_job(15 MiB body) / checking it as JSON", "BM_Read/raster", "BM_CheckAsJson/raster"},
       {"read_page_job(15 MiB body) / checking it as JSON", "BM_Read/page", "BM_CheckAsJson/page"},
       {"read_settings(15 MiB body) / checking it as JSON", "BM_Read/settings", "BM_CheckAsJson/settings"}},
      peaks);
}

// Checking a downloaded package's signature (BLAKE2b-512 of the package, two Ed25519 checks and
// the trusted comment's version) against a SHA-256 digest of the same bytes: what the check adds to
// the time between the end of the download and the start of the installer. A 32 MiB package.
#include <boost/asio/io_context.hpp>

#include "app/updater/updater.h"
#include "common/crypto.h"
#include "platform/testing/fake_installer.h"
#include "ratio.h"
#include "server/upstream.h"
#include "support/minisign_signer.h"

namespace {

const std::string& package() {
  static const std::string bytes = [] {
    std::string b(32u << 20, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
    return b;
  }();
  return bytes;
}

void BM_Sha256Package(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::sha256(package()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package().size()));
}

void BM_VerifyPackage(benchmark::State& state) {
  boost::asio::io_context io;
  test::MinisignKey key;
  auto updater = updater::Updater::build(updater::Updater::Parts{
      .settings = {.pubkey = key.public_key_text(), .endpoints = {"https://127.0.0.1:9/latest.json"}},
      .client = server::upstream::build_backend_client(io.get_executor()),
      .current_version = *common::parse_semver("1.7.0"),
      .installer = std::make_shared<platform::testing::FakeInstaller>(),
      .package_folder = "/nonexistent",
  });
  if (!updater) {
    state.SkipWithError(updater.error().message.c_str());
    return;
  }
  updater::Update update{
      .version = "1.8.0",
      .signature = key.sign(package(), test::MinisignKey::trusted_comment("pkg", "1.8.0"))};
  for (auto _ : state) {
    auto verified = (*updater)->verify(update, package());
    if (!verified) state.SkipWithError(verified.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package().size()));
}

BENCHMARK(BM_Sha256Package)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv, {{"signature check / SHA-256 of the package", "BM_VerifyPackage", "BM_Sha256Package"}});
}

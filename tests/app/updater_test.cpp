// The updater's checks of a package: minisign signatures with their trusted comment and the
// version it names, the update key's form, and the download's progress.
#include <gtest/gtest.h>

#include "app/updater/minisign.h"
#include "app/updater/updater.h"
#include "build_info.h"
#include "common/crypto.h"
#include "support/minisign_signer.h"
#include "support/test_app.h"

namespace {

using test::MinisignKey;

// Checks the updater's decisions on data made in memory, without fetching a package. The signature
// cases build an Updater around a new key and hand a signature text and a package straight to
// verify(), comparing the exact error message. The key test feeds well-formed and damaged texts to
// parse_public_key. The progress cases add up chunks and ask download_percent after each one.
const std::string PACKAGE = "#!/bin/sh\n# ventaro 1.8.0\n" + std::string(5000, 'p');

struct SignatureCase {
  std::string name;
  // The signature text of the update, made from the program's key and another one.
  std::function<std::string(const MinisignKey& key, const MinisignKey& other)> signature;
  // This is what verify() gets, while signed_for signs PACKAGE in any case. A different value here
  // therefore stands for a package changed after signing.
  std::string checked_package = PACKAGE;
  bool require_signed_version = true;
  std::string error;  // empty: the package passes
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case runs with two new keys: the updater is built with the first, and the second plays a
// stranger's.
class Signature : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signature, OnlyTheBuiltInKeysSignatureOfThisVersionPasses) {
  const SignatureCase& c = GetParam();
  test::TestApp t;
  MinisignKey key;
  MinisignKey other;
  auto updater = updater::Updater::build(updater::Updater::Parts{
      .settings = {.pubkey = key.public_key_text(),
                   .endpoints = {"https://127.0.0.1:9/latest.json"},
                   .require_signed_version = c.require_signed_version},
      .client = t.server->upstream.client,
      .current_version = *common::parse_semver("1.7.0"),
      .installer = t.installer,
      .package_folder = t.dir.path() / "updates",
  });
  ASSERT_TRUE(updater) << updater.error().message;
  // The version offered is 1.8.0 in all cases. The signature's trusted comment has to name the
  // same one, unless require_signed_version is off.
  updater::Update update{.version = "1.8.0", .signature = c.signature(key, other)};
  auto verified = (*updater)->verify(update, c.checked_package);
  if (c.error.empty()) {
    EXPECT_TRUE(verified) << verified.error().message;
  } else {
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, c.error);
  }
}

// The version goes into the trusted comment, which has a signature of its own, and not into the
// package.
std::string signed_for(const MinisignKey& key, std::string_view version) {
  return key.sign(PACKAGE, MinisignKey::trusted_comment("ventaro-installer", version));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Signature,
    testing::Values(
        SignatureCase{"good", [](auto& key, auto&) { return signed_for(key, "1.8.0"); }},
        SignatureCase{"tampered_package", [](auto& key, auto&) { return signed_for(key, "1.8.0"); },
                      PACKAGE + "\nrm -rf ~", true, "the signature does not match the package"},
        SignatureCase{"tampered_trusted_comment",
                      [](auto& key, auto&) {
                        // Signed for 1.9.0, then given a comment that names 1.8.0 without signing
                        // again. The package and the version would both pass, so the error shows
                        // that the comment's own signature is checked.
                        return MinisignKey::with_trusted_comment(
                            signed_for(key, "1.9.0"),
                            MinisignKey::trusted_comment("ventaro-installer", "1.8.0"));
                      },
                      PACKAGE, true, "the trusted comment does not match its signature"},
        SignatureCase{"another_key", [](auto&, auto& other) { return signed_for(other, "1.8.0"); }, PACKAGE,
                      true, "the package was signed with another key"},
        SignatureCase{"signed_for_another_version", [](auto& key, auto&) { return signed_for(key, "1.9.0"); },
                      PACKAGE, true, "the signature is for version 1.9.0, not 1.8.0"},
        SignatureCase{"another_version_allowed_when_not_required",
                      [](auto& key, auto&) { return signed_for(key, "1.9.0"); }, PACKAGE, false, ""},
        SignatureCase{
            "no_version_named",
            [](auto& key, auto&) { return key.sign(PACKAGE, "timestamp:1769850307\tfile:ventaro"); }, PACKAGE,
            true, "the signature does not name the version it was signed for"},
        SignatureCase{"two_versions_named",
                      [](auto& key, auto&) { return key.sign(PACKAGE, "version:1.8.0 version:1.9.0"); },
                      PACKAGE, true, "the signature does not name the version it was signed for"},
        SignatureCase{"legacy_algorithm",
                      [](auto& key, auto&) {
                        // The package, the key and the version are all right here, which leaves
                        // the algorithm as the one reason for the refusal.
                        return key.sign(PACKAGE, MinisignKey::trusted_comment("p", "1.8.0"),
                                        /*prehashed=*/false);
                      },
                      PACKAGE, true, "the signature uses another algorithm than prehashed Ed25519"},
        SignatureCase{"not_a_signature", [](auto&, auto&) { return std::string("not base64!"); }, PACKAGE,
                      true, "the signature is not a minisign signature"},
        SignatureCase{"a_public_key_in_its_place", [](auto& key, auto&) { return key.public_key_text(); },
                      PACKAGE, true, "the signature is not a minisign signature"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST(UpdateKey, IsTheBase64OfAMinisignPublicKeyFile) {
  MinisignKey key;
  EXPECT_TRUE(updater::minisign::parse_public_key(key.public_key_text()));
  // A build may come without an update key, and then there is nothing to parse.
  if (std::string_view(build_info::update_pubkey).size() > 0) {
    EXPECT_TRUE(updater::minisign::parse_public_key(build_info::update_pubkey)) << "the built-in key";
  }
  auto encode = [](std::string_view text) { return common::base64_encode(text, common::Base64::Standard); };
  // The line encodes 42 bytes: the two-letter algorithm mark, an 8-byte key id and the 32-byte
  // key.
  std::string key_line = encode("Ed" + std::string(8, 'i') + std::string(32, 'k'));
  // Each text breaks one rule: it is empty, is not base64, lacks the key line, has a wrong first
  // line, carries the mark ED instead of Ed, holds 31 key bytes instead of 32, or has a line too
  // many.
  for (const std::string& bad :
       {std::string(), std::string("not base64"), encode("untrusted comment: x\n"),
        encode("a comment that is not one\n" + key_line + "\n"),
        encode("untrusted comment: x\n" + encode("ED" + std::string(8, 'i') + std::string(32, 'k')) + "\n"),
        encode("untrusted comment: x\n" + encode("Ed" + std::string(8, 'i') + std::string(31, 'k')) + "\n"),
        encode("untrusted comment: x\n" + key_line + "\nanother line\n")}) {
    // Adds the text to a failure message, since all the texts share the same checks.
    SCOPED_TRACE(bad);
    auto parsed = updater::minisign::parse_public_key(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "the update key is not a minisign public key");
  }
}

struct ProgressCase {
  std::string name;
  // No length and a length of zero are separate inputs, but both have to give no percentage.
  std::optional<uint64_t> total;  // the announced Content-Length
  std::vector<uint64_t> chunks;
  std::vector<std::optional<unsigned>> percents;  // after each chunk
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(DownloadProgress, FollowsTheReceivedBytesAndNeverPassesAHundred) {
  uint64_t received = 0;
  std::vector<std::optional<unsigned>> seen;
  for (uint64_t chunk : GetParam().chunks) {
    received += chunk;
    seen.push_back(updater::download_percent(received, GetParam().total));
  }
  // Comparing the vectors also checks that there is one value for each chunk.
  EXPECT_EQ(seen, GetParam().percents);
}

// A short name that fits both the missing length and the missing percentages.
constexpr std::nullopt_t NONE = std::nullopt;

// Percentages are rounded down, so 2 of 3 bytes give 66, and capped, so 1200 of 1000 give 100.
// With the huge length, 2^31 bytes are far below one percent and give 0, not NONE, because the
// length is known.
INSTANTIATE_TEST_SUITE_P(
    Examples, DownloadProgress,
    testing::Values(ProgressCase{"announced_and_received", 1000, {400, 400, 200}, {40, 80, 100}},
                    ProgressCase{"more_than_announced", 1000, {600, 400, 200}, {60, 100, 100}},
                    ProgressCase{"rounded_down", 3, {1, 1, 1}, {33, 66, 100}},
                    ProgressCase{"no_length", NONE, {500, 500}, {NONE, NONE}},
                    ProgressCase{"length_zero", 0, {10}, {NONE}},
                    ProgressCase{"huge_length", UINT64_MAX, {1u << 30, 1u << 30}, {0, 0}}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

}  // namespace

// Token records, their stored form, the session over the credential store and the user's identifier.
#include <gtest/gtest.h>

#include "common/crypto.h"
#include "offline/clock.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/memory_credentials.h"
#include "server/session.h"

namespace {

using server::Json;
using server::TokenPair;
using server::Tokens;

struct PairCase {
  std::string text;
  // No value means that the text must be refused as a whole.
  std::optional<TokenPair> expected;
};
void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.text;
}

class TokenPairReading : public ::testing::TestWithParam<PairCase> {};

TEST_P(TokenPairReading, TakesObjectsAndArrays) {
  std::optional<TokenPair> read = TokenPair::from_text(GetParam().text);
  // Presence is compared first and ends the test on a difference, so the reads below never touch
  // an empty optional.
  ASSERT_EQ(read.has_value(), GetParam().expected.has_value());
  if (!read) return;
  EXPECT_EQ(read->access_token, GetParam().expected->access_token);
  EXPECT_EQ(read->refresh_token, GetParam().expected->refresh_token);
  EXPECT_EQ(read->expires_in, GetParam().expected->expires_in);
}

// An object may carry unknown members, and an array is read by position with an optional third
// item, but a fourth item is refused. A missing lifetime becomes 0, while null, text, a negative
// number and 3600.0 are refused, as is a repeated name. An empty access token is still read here;
// the social sign-in tests expect it to be turned down later.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenPairReading,
    ::testing::Values(
        PairCase{R"({"access_token":"a","refresh_token":"r","expires_in":3600})", TokenPair{"a", "r", 3600}},
        PairCase{R"( {"access_token":"a","refresh_token":"r","user":{"id":1}} )", TokenPair{"a", "r", 0}},
        PairCase{R"(["a","r",900])", TokenPair{"a", "r", 900}},
        PairCase{R"(["a","r"])", TokenPair{"a", "r", 0}},
        PairCase{R"({"access_token":"","refresh_token":"r"})", TokenPair{"", "r", 0}},
        PairCase{R"(["a","r",900,1])", std::nullopt}, PairCase{R"(["a"])", std::nullopt},
        PairCase{R"({"access_token":"a"})", std::nullopt},
        PairCase{R"({"access_token":1,"refresh_token":"r"})", std::nullopt},
        PairCase{R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", std::nullopt},
        PairCase{R"({"access_token":"a","refresh_token":"r","expires_in":3600.0})", std::nullopt},
        PairCase{R"({"access_token":"a","refresh_token":"r","expires_in":-1})", std::nullopt},
        PairCase{R"({"access_token":"a","refresh_token":"r","expires_in":null})", std::nullopt},
        PairCase{R"({"access_token":"a","access_token":"b","refresh_token":"r"})", std::nullopt},
        PairCase{R"("a")", std::nullopt}, PairCase{"not json", std::nullopt}, PairCase{"", std::nullopt}));

TEST(TokensFromPair, ExpireByTheLifetimeWithSixtySecondsForNone) {
  // A lifetime of 0 stands for "none given" and becomes 60 seconds. The row with 1 shows that 60
  // is not a lower bound for short lifetimes.
  for (auto [expires_in, lifetime] : {std::pair<uint64_t, uint64_t>{0, 60}, {3600, 3600}, {1, 1}}) {
    SCOPED_TRACE(expires_in);
    // The clock is read on both sides of the call, as it may tick in between. With 1000 before,
    // 1001 after and a lifetime of 3600, the expiry may be 4600 or 4601.
    uint64_t before = static_cast<uint64_t>(offline::unix_now());
    Tokens tokens = Tokens::from_pair(TokenPair{"a", "r", expires_in}, server::Persistence::Stored);
    uint64_t after = static_cast<uint64_t>(offline::unix_now());
    EXPECT_GE(tokens.access_expires_at, before + lifetime);
    EXPECT_LE(tokens.access_expires_at, after + lifetime);
    EXPECT_EQ(tokens.access_token, "a");
    EXPECT_EQ(tokens.refresh_token, "r");
    // Persistence::Stored has to end up as the persistent flag, which decides whether the session
    // is written to the credential store.
    EXPECT_TRUE(tokens.persistent);
  }
}

// The whole text is compared, so a renamed, reordered or added member fails here. Records already
// stored have to stay readable after a change to this form.
TEST(StoredForm, IsTheFourMembersInFieldOrder) {
  EXPECT_EQ(
      server::stored_form(Tokens{"acc", "ref", 1700000000, true}),
      R"({"access_token":"acc","refresh_token":"ref","access_expires_at":1700000000,"persistent":true})");
}

struct StoredCase {
  std::string text;
  std::optional<Tokens> expected;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.text;
}

class StoredFormReading : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredFormReading, IsStrict) {
  // The optionals are compared whole, so a row fails on a wrong field as well as on a record that
  // was accepted or refused by mistake.
  EXPECT_EQ(server::parse_stored_form(GetParam().text), GetParam().expected);
}

// Order, surrounding white space and unknown members do not matter, but the four members must be
// there once with their exact types. The array form, which a token pair may take, is refused here.
// So is a record without "persistent": no default is filled in.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredFormReading,
    ::testing::Values(
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":5,"persistent":false})",
                   Tokens{"a", "r", 5, false}},
        StoredCase{"\n "
                   "{\"persistent\":true,\"access_expires_at\":5,\"refresh_token\":\"r\",\"access_token\":"
                   "\"a\",\"x\":[1]} \n",
                   Tokens{"a", "r", 5, true}},
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":5})", std::nullopt},
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":"5","persistent":true})",
                   std::nullopt},
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":5.5,"persistent":true})",
                   std::nullopt},
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":-5,"persistent":true})",
                   std::nullopt},
        StoredCase{R"({"access_token":7,"refresh_token":"r","access_expires_at":5,"persistent":true})",
                   std::nullopt},
        StoredCase{R"({"access_token":"a","refresh_token":"r","access_expires_at":5,"persistent":"yes"})",
                   std::nullopt},
        StoredCase{
            R"({"access_token":"a","access_token":"a","refresh_token":"r","access_expires_at":5,"persistent":true})",
            std::nullopt},
        StoredCase{R"(["a","r",5,true])", std::nullopt}, StoredCase{"not json", std::nullopt}));

// The tests share one in-memory credential store per test. Sessions built one after another over
// it see the same entry, which is how a restart is played.
class SessionTest : public ::testing::Test {
 protected:
  // Reads the entry straight from the credentials, past the session store, so the tests see what
  // was really written.
  std::optional<std::string> stored() const { return credentials->secret("svc", "session"); }
  // Each call builds a new store object over the same credentials and service name.
  server::SessionStore store() const { return server::SessionStore(credentials, "svc"); }

  std::shared_ptr<platform::testing::MemoryCredentials> credentials =
      std::make_shared<platform::testing::MemoryCredentials>();
};

TEST_F(SessionTest, APersistentSessionIsStoredAndSurvivesARestart) {
  server::Session session(store(), std::nullopt);
  session.set(Tokens{"a", "r", 99, true});
  EXPECT_EQ(stored(), server::stored_form(Tokens{"a", "r", 99, true}));
  // Loading and then constructing is the start of a new run. Nothing passes from the first session
  // except through the credentials.
  server::Session restarted(store(), server::load_session(store()));
  EXPECT_TRUE(restarted.is_signed_in());
  EXPECT_EQ(restarted.tokens(), (Tokens{"a", "r", 99, true}));
}

TEST_F(SessionTest, ASessionForThisRunOnlyRemovesAnOlderStoredOne) {
  server::Session session(store(), std::nullopt);
  // A persistent session goes in first so that there is an entry to remove. If it stayed, the next
  // run would sign in with the old tokens.
  session.set(Tokens{"old", "r", 1, true});
  session.set(Tokens{"a", "r", 99, false});
  EXPECT_TRUE(session.is_signed_in());
  EXPECT_FALSE(stored());
  EXPECT_FALSE(server::load_session(store()));
}

TEST_F(SessionTest, SignOutClearsMemoryAndStore) {
  server::Session session(store(), std::nullopt);
  session.set(Tokens{"a", "r", 99, true});
  session.clear();
  EXPECT_FALSE(session.is_signed_in());
  EXPECT_FALSE(stored());
}

TEST_F(SessionTest, AFailingStoreStillChangesTheSessionInMemory) {
  // The failure is switched on before the first change, so the new session never reaches the
  // store. Both changes must still hold in memory and the error must not stop them.
  credentials->fail_writes(platform::CredentialError{platform::CredentialError::Kind::Unavailable, "locked"});
  server::Session session(store(), std::nullopt);
  session.set(Tokens{"a", "r", 99, true});
  EXPECT_TRUE(session.is_signed_in());
  session.clear();
  EXPECT_FALSE(session.is_signed_in());
}

// Loading treats text it cannot use as signed out and leaves the entry as it was. The second text
// is valid JSON that lacks the persistent flag.
TEST_F(SessionTest, AnUnreadableStoredSessionSignsOutAndStaysStored) {
  for (std::string text : {"not json", R"({"access_token":"a","refresh_token":"r","access_expires_at":5})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(credentials->write("svc", "session", text).has_value());
    EXPECT_FALSE(server::load_session(store()));
    EXPECT_EQ(stored(), text);
  }
  // From here reading itself fails. That also counts as no session and is not passed on to the
  // caller as an error.
  credentials->fail_reads(platform::CredentialError{platform::CredentialError::Kind::Failed, "broken"});
  EXPECT_FALSE(server::load_session(store()));
}

TEST_F(SessionTest, AnExpiredStoredSessionStillCountsAsSignedIn) {
  // The expiry is one second after the start of Unix time, long past. Neither loading nor
  // is_signed_in compares it with the clock.
  ASSERT_TRUE(
      credentials->write("svc", "session", server::stored_form(Tokens{"a", "r", 1, true})).has_value());
  server::Session session(store(), server::load_session(store()));
  EXPECT_TRUE(session.is_signed_in());
}

// Builds a token of three parts around the payload. The first and last parts are fixed text, as
// the tests vary the middle alone. With padded set, "=" may follow the payload, which the reader
// refuses.
std::string token_with_payload(const std::string& payload, bool padded = false) {
  std::string middle =
      common::base64_encode(payload, padded ? common::Base64::Url : common::Base64::UrlUnpadded);
  return "eyJhbGciOiJIUzI1NiJ9." + middle + ".c2lnbmF0dXJl";
}

struct UserCase {
  // Also the name of the generated test, so it must be unique and keep to letters, digits and
  // underscores.
  std::string name;
  std::string token;
  std::optional<std::string> user;
};
void PrintTo(const UserCase& c, std::ostream* os) {
  *os << c.name;
}

class UserFromToken : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserFromToken, ReadsTheStringSub) {
  EXPECT_EQ(server::user_id_from_token(GetParam().token), GetParam().user);
}

// The part after the first dot is decoded, up to a second dot if there is one, so one dot is
// enough. The row of "~", ">" and "?" is chosen for its bits: a "~" that ends a group of three
// bytes leaves the six bits 62, which is "-" in the URL alphabet and "+" in the standard one. The
// same payload is therefore read in the first and refused in the second. A sub that is a number is
// not turned into text.
INSTANTIATE_TEST_SUITE_P(
    Table, UserFromToken,
    ::testing::Values(
        UserCase{"string_sub", token_with_payload(R"({"sub":"user-1","exp":1})"), "user-1"},
        UserCase{"one_dot", "head." + common::base64_encode(R"({"sub":"u2"})", common::Base64::UrlUnpadded),
                 "u2"},
        UserCase{"url_alphabet", token_with_payload(R"({"sub":"~~~>>>???"})"), "~~~>>>???"},
        UserCase{"no_dot", "no-dots-here", std::nullopt},
        // 20 bytes of payload end in "=" in the padded alphabet.
        UserCase{"padded", token_with_payload(R"({"sub":"abcdefghij"})", true), std::nullopt},
        UserCase{"number_sub", token_with_payload(R"({"sub":42})"), std::nullopt},
        UserCase{"missing_sub", token_with_payload(R"({"id":"x"})"), std::nullopt},
        UserCase{"not_json", token_with_payload("hello"), std::nullopt},
        UserCase{"standard_alphabet",
                 "h." + common::base64_encode(R"({"sub":"~~~>>>???"})", common::Base64::StandardUnpadded),
                 std::nullopt},
        UserCase{"empty_payload", "h..s", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(OpenInBrowser, ReportsWhetherTheShellAcceptedIt) {
  platform::testing::FakeShell shell;
  EXPECT_TRUE(server::open_in_browser(shell, "https://app.example/x"));
  shell.set_accepts(false);
  EXPECT_FALSE(server::open_in_browser(shell, "https://app.example/y"));
  // The first entry is the oldest one. Whether a refused address is recorded too is left open
  // here.
  EXPECT_EQ(shell.opened_urls().front(), "https://app.example/x");
}

}  // namespace

// The request language, the message table and the bytes of the answer builders.
#include <gtest/gtest.h>

#include <set>

#include "server/answers.h"

namespace {

using server::Lang;

// An empty optional means the header is not sent at all, which is a different case from a header
// sent with an empty value.
struct LangCase {
  std::optional<std::string> x_vq_language;
  std::optional<std::string> accept_language;
  Lang expected;
};
void PrintTo(const LangCase& c, std::ostream* os) {
  *os << "x-vq-language=" << testing::PrintToString(c.x_vq_language)
      << " accept-language=" << testing::PrintToString(c.accept_language);
}

class RequestLang : public ::testing::TestWithParam<LangCase> {};

TEST_P(RequestLang, ReadsTheHeaders) {
  const LangCase& c = GetParam();
  http::Request request{"GET", "/", {}, {}};
  // Added only when the row has a value, so that the rows with nullopt test a request that really
  // lacks the header.
  if (c.x_vq_language) request.headers.add("X-VQ-Language", *c.x_vq_language);
  if (c.accept_language) request.headers.add("Accept-Language", *c.accept_language);
  EXPECT_EQ(server::request_lang(request), c.expected)
      << "x-vq-language=" << c.x_vq_language.value_or("(none)")
      << " accept-language=" << c.accept_language.value_or("(none)");
}

// x-vq-language decides when it is exactly es or en in either case; any other value hands over to
// Accept-Language, so "en-US" with "es-MX" gives Es. Accept-Language is read more loosely: in "
// ES-mx ;q=0.5" the spaces, the region and the weight are dropped and ES remains. Empty entries
// are skipped, as in ",,en", but "english" does not match by its first letters. When neither
// header settles it the result is Other.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestLang,
    ::testing::Values(
        LangCase{"es", std::nullopt, Lang::Es}, LangCase{"EN", std::nullopt, Lang::En},
        LangCase{"eN", "es", Lang::En},
        // a region, or white space around the tag, is not read from x-vq-language
        LangCase{"en-US", std::nullopt, Lang::Other}, LangCase{"en-US", "es-MX", Lang::Es},
        LangCase{" en", std::nullopt, Lang::Other}, LangCase{"en ", "fr", Lang::Other},
        LangCase{std::string("e\x01n"), "en", Lang::En},  // not header text: Accept-Language decides
        LangCase{"de", "en", Lang::En},
        // the first Spanish or English entry wins, whatever its weight
        LangCase{std::nullopt, "fr-CA,en;q=0.1,es;q=0.9", Lang::En},
        LangCase{std::nullopt, "  ES-mx ;q=0.5", Lang::Es}, LangCase{std::nullopt, "fr, de", Lang::Other},
        LangCase{std::nullopt, "", Lang::Other}, LangCase{std::nullopt, "*", Lang::Other},
        LangCase{std::nullopt, "english", Lang::Other}, LangCase{std::nullopt, ",,en", Lang::En},
        LangCase{std::nullopt, std::string("es\x7f"), Lang::Other},
        LangCase{std::nullopt, std::nullopt, Lang::Other}));

// Stricter than the reading of Accept-Language: a region makes the tag Other here, and so does an
// empty or one-letter text.
TEST(ParseLanguage, OnlyTheTwoLetterTags) {
  EXPECT_EQ(server::parse_language("es"), Lang::Es);
  EXPECT_EQ(server::parse_language("Es"), Lang::Es);
  EXPECT_EQ(server::parse_language("EN"), Lang::En);
  EXPECT_EQ(server::parse_language("es-ES"), Lang::Other);
  EXPECT_EQ(server::parse_language(""), Lang::Other);
  EXPECT_EQ(server::parse_language("e"), Lang::Other);
}

struct LocalizeCase {
  Lang lang;
  std::string text;
  std::string expected;
};
// The language is printed as its enum number, followed by the text that was looked up.
void PrintTo(const LocalizeCase& c, std::ostream* os) {
  *os << static_cast<int>(c.lang) << " " << c.text;
}

class Localize : public ::testing::TestWithParam<LocalizeCase> {};

TEST_P(Localize, TranslatesOnlyPairedTextsForEnglish) {
  EXPECT_EQ(server::localize(GetParam().lang, GetParam().text), GetParam().expected);
}

// The Spanish text itself is the key, matched byte for byte: a missing full stop or a small first
// letter finds no pair. A text without a pair comes back unchanged, so a backend's own message
// passes through. Other is treated like Es and keeps the Spanish.
INSTANTIATE_TEST_SUITE_P(
    Table, Localize,
    ::testing::Values(LocalizeCase{Lang::En, "No encontrado.", "Not found."},
                      LocalizeCase{Lang::En, "Sesión expirada.", "Session expired."},
                      LocalizeCase{Lang::En, "Sin conexión. Esto necesita internet.",
                                   "Offline. This needs the internet."},
                      LocalizeCase{Lang::Es, "No encontrado.", "No encontrado."},
                      LocalizeCase{Lang::Other, "No encontrado.", "No encontrado."},
                      LocalizeCase{Lang::En, "No encontrado", "No encontrado"},  // not the exact bytes
                      LocalizeCase{Lang::En, "no encontrado.", "no encontrado."},
                      LocalizeCase{Lang::En, "Texto del backend.", "Texto del backend."}));

TEST(MessagePairs, HasTwentyOneDistinctRows) {
  // A set drops repeats, so a text used in two rows would bring its count below 21. The Spanish
  // side has to be distinct for a lookup to have one result. Adding a message means raising both
  // counts and checking the last index below.
  std::set<std::string_view> es, en;
  for (const auto& pair : server::MESSAGE_PAIRS) {
    es.insert(pair.es);
    en.insert(pair.en);
  }
  EXPECT_EQ(es.size(), 21u);
  EXPECT_EQ(en.size(), 21u);
  EXPECT_EQ(server::MESSAGE_PAIRS[0].es, "Correo y contraseña son requeridos.");
  EXPECT_EQ(server::MESSAGE_PAIRS[20].en, "Offline. This needs the internet.");
}

TEST(Answers, ErrorJsonBytesAndHeaders) {
  // The caller localizes first; error_json takes the finished text and has no language of its own.
  auto answer = server::error_json(404, server::localize(Lang::En, "No encontrado."));
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, R"({"error":"Not found."})");
  // Ends the test on a wrong header count before the results of find are dereferenced. It also
  // shows that no third header is added.
  ASSERT_EQ(answer.headers.size(), 2u);
  EXPECT_EQ(*answer.headers.find("Content-Type"), "application/json");
  EXPECT_EQ(*answer.headers.find("Cache-Control"), "no-store");
}

TEST(Answers, MembersInKeyOrderAndCompact) {
  server::Json value = server::Json::object();
  value["stage"] = "idle";
  value["percent"] = nullptr;
  value["version"] = "1.7.0";
  value["pending"] = false;
  // Given as b then a, and expected as a then b: the sorting applies inside nested objects too,
  // while the array keeps its order.
  value["nested"] = server::Json{{"b", 1}, {"a", server::Json::array({1, 2})}};
  EXPECT_EQ(
      server::json_response(200, value).body,
      R"({"nested":{"a":[1,2],"b":1},"pending":false,"percent":null,"stage":"idle","version":"1.7.0"})");
}

TEST(Answers, AccentedTextsStayUtf8) {
  EXPECT_EQ(server::error_json(401, "Sesión expirada.").body, "{\"error\":\"Sesi\xC3\xB3n expirada.\"}");
}

TEST(Answers, StatusOutsideTheRangeGivesAnEmpty200) {
  // The values sit just outside both ends, 99 and 1000, plus zero and a negative. The accepted
  // range is 100 to 999, and both of its ends are checked after the loop. Outside it the whole
  // answer is replaced, headers and body included, not just the status.
  for (int status : {0, 99, 1000, -1}) {
    auto answer = server::json_response(status, server::Json{{"ok", true}});
    EXPECT_EQ(answer.status, 200) << status;
    EXPECT_TRUE(answer.headers.empty()) << status;
    EXPECT_TRUE(answer.body.empty()) << status;
  }
  EXPECT_EQ(server::json_response(999, server::Json{{"ok", true}}).status, 999);
  EXPECT_EQ(server::json_response(100, server::Json{{"ok", true}}).status, 100);
}

TEST(Answers, TextThatIsNotUtf8LeavesTheBodyEmpty) {
  // The byte FF never occurs in UTF-8, so the text cannot be written as JSON. Unlike a status out
  // of range, this loses only the body: the 400 and the Content-Type remain.
  auto answer = server::error_json(400, "\xff\xfe");
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(*answer.headers.find("Content-Type"), "application/json");
}

}  // namespace

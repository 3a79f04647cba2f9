// The sign-in routes through the router against a fake backend: body rules, what reaches the
// backend, the answers, the session they leave, sign-out and the public account calls.
#include <gtest/gtest.h>

#include "support/fake_backend.h"
#include "support/test_app.h"

namespace {

using server::Json;
using test::Reply;
using test::TestApp;

// With this header the program's own error texts come in English; without it they are Spanish. On
// the public reads it reaches the backend as accept-language.
http::Headers english() {
  http::Headers headers;
  headers.add("x-vq-language", "en");
  return headers;
}

// A complete success answer. Tests further down rely on its values: user 7 is what the web client
// gets to see, and r1 is what sign-out must hand back to the backend.
const Json TOKEN_ANSWER = {
    {"access_token", "a1"}, {"refresh_token", "r1"}, {"expires_in", 3600}, {"user", {{"id", 7}}}};

// Takes the object by value, so a shared constant such as TOKEN_ANSWER stays as it is. An existing
// member of that name is replaced.
Json with_member(Json value, const std::string& key, Json member) {
  value[key] = std::move(member);
  return value;
}

class AuthTest : public ::testing::Test {
 protected:
  // Takes the part of the path after "/api/auth/", without a leading slash.
  http::Answer post(const std::string& rest, const std::string& body, http::Headers headers = {}) {
    return app.post("/api/auth/" + rest, body, std::move(headers));
  }

  // Must be declared before app: members are initialised in order of declaration, and app's
  // initialiser asks the backend for its address. They are destroyed in reverse, so the backend
  // also outlives the program that calls it.
  test::FakeBackend backend;
  TestApp app{{.backend_base = backend.base_url()}};
};

struct LimitCase {
  std::string rest;
  // The length of the whole body after padding, in bytes.
  size_t size;
  int status;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.rest << " " << c.size;
}

// AuthTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base and make the fixture ambiguous.
class BodyLimit : public AuthTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BodyLimit, IsCheckedBeforeAnythingElse) {
  // Registered for the row that is exactly at the limit, which has to get through to the backend
  // and come back as 200.
  backend.on("POST", "/auth/login", Reply::json(200, TOKEN_ANSWER));
  std::string body = R"({"email":"a@b.c","password":"pw"})";
  body.resize(GetParam().size, ' ');  // white space after the object is still one JSON object
  auto answer = post(GetParam().rest, body);
  EXPECT_EQ(answer.status, GetParam().status);
  if (GetParam().status == 413) {
    EXPECT_EQ(answer.body, R"({"error":"La solicitud es demasiado grande."})");
    // The refusal is made locally, before the backend hears of the request.
    EXPECT_TRUE(backend.requests().empty());
  }
}

// 65'536 bytes, 64 KiB, is the largest body accepted, and one byte more is refused. The unknown
// route gives 404 at the limit but 413 above it, so the size is checked before the route is looked
// up.
INSTANTIATE_TEST_SUITE_P(Table, BodyLimit,
                         ::testing::Values(LimitCase{"login", 65'536, 200}, LimitCase{"login", 65'537, 413},
                                           LimitCase{"nothing", 65'536, 404},
                                           LimitCase{"nothing", 65'537, 413}));

struct RefusalCase {
  std::string method;
  // What follows "/api/auth/", taken literally: a trailing slash or a capital letter makes it a
  // different route.
  std::string rest;
  std::string body;
  bool in_english;
  int status;
  std::string answer;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.method << " " << c.rest << " " << c.body;
}

class Refusals : public AuthTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreAnsweredWithoutABackendCall) {
  const RefusalCase& c = GetParam();
  // Uses route and not the post helper because the rows vary the method as well.
  auto answer =
      app.route({c.method, "/api/auth/" + c.rest, c.in_english ? english() : http::Headers{}, c.body});
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, c.answer);
  EXPECT_EQ(answer.headers.text("content-type"), "application/json");
  // The point of the whole table: a request that can be refused locally must not cause traffic to
  // the backend.
  EXPECT_TRUE(backend.requests().empty());
}

const std::string NO_CREDENTIALS = R"({"error":"Correo y contraseña son requeridos."})";
const std::string NO_CODE = R"({"error":"Escribe el código que te enviamos."})";
const std::string MISSING = R"({"error":"Faltan datos requeridos."})";
const std::string REFUSED = R"({"error":"Solicitud rechazada."})";
const std::string NOT_FOUND = R"({"error":"No encontrado."})";

// A member counts as given only if it is a non-empty string: 5, null and "" are treated like an
// absent one. A body that isn't a JSON object, be it form data or an array, gives the same message
// as an empty object and no separate parse error. For verify, a missing password is reported with
// the text about the code. Provider names are case-sensitive, so "Google" is refused.
// "public/invitation" is a route for GET and "public/forgot" one for POST, and with the other
// method both are unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"POST", "login", "{}", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", R"({"email":"a@b.c","password":""})", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", R"({"email":"","password":"pw"})", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", R"({"email":5,"password":"pw"})", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", "email=a@b.c&password=pw", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", R"([{"email":"a@b.c","password":"pw"}])", false, 400, NO_CREDENTIALS},
        RefusalCase{"POST", "login", "{}", true, 400, R"({"error":"Email and password are required."})"},
        RefusalCase{"POST", "verify", R"({"email":"a@b.c","password":"pw","code":""})", false, 400, NO_CODE},
        RefusalCase{"POST", "verify", R"({"email":"a@b.c","password":"pw","code":null})", false, 400,
                    NO_CODE},
        RefusalCase{"POST", "verify", R"({"email":"a@b.c","code":"1234"})", false, 400, NO_CODE},
        RefusalCase{"POST", "register", R"({"email":"a@b.c","password":"pw","first_name":"Ana"})", false, 400,
                    MISSING},
        RefusalCase{"POST", "register",
                    R"({"email":"a@b.c","password":"pw","first_name":"","last_name":"D"})", false, 400,
                    MISSING},
        RefusalCase{"POST", "social", R"({"provider":"Google","id_token":"t"})", false, 400, REFUSED},
        RefusalCase{"POST", "social", R"({"provider":"github","id_token":"t"})", false, 400, REFUSED},
        RefusalCase{"POST", "social", R"({"provider":"apple"})", false, 400, REFUSED},
        RefusalCase{"POST", "nothing", "{}", false, 404, NOT_FOUND},
        RefusalCase{"GET", "login", "", false, 404, NOT_FOUND},
        RefusalCase{"POST", "login/", "{}", false, 404, NOT_FOUND},
        RefusalCase{"POST", "Login", "{}", false, 404, NOT_FOUND},
        RefusalCase{"POST", "public/", "{}", false, 404, NOT_FOUND},
        RefusalCase{"POST", "public/unknown", "{}", false, 404, NOT_FOUND},
        RefusalCase{"POST", "public/invitation", "{}", false, 404, NOT_FOUND},
        RefusalCase{"GET", "public/forgot", "", false, 404, NOT_FOUND},
        RefusalCase{"GET", "public/forgot", "", true, 404, R"({"error":"Not found."})"}));

struct OutgoingCase {
  std::string rest;
  std::string body;
  std::string backend_path;
  // The exact text, members in alphabetical order whatever the order in the request.
  std::string sent;
};
void PrintTo(const OutgoingCase& c, std::ostream* os) {
  *os << c.rest << " " << c.body;
}

class WhatReachesTheBackend : public AuthTest, public ::testing::WithParamInterface<OutgoingCase> {};

TEST_P(WhatReachesTheBackend, IsTheRoutesOwnBody) {
  // The reply's content is irrelevant here; it just lets the call finish. The test looks at the
  // recorded request and ignores the program's answer.
  backend.on("POST", GetParam().backend_path, Reply::json(200, {}));
  post(GetParam().rest, GetParam().body);
  auto seen = backend.requests_to(GetParam().backend_path);
  // Stops the test before seen[0] is read from an empty list, and also catches a request that is
  // sent twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, GetParam().sent);
}

// Each body is rebuilt from known members, so "remember" and "extra" don't travel. For verify, the
// number 123456 becomes the string "123456", the string "0042" keeps its zeros, and a last_name of
// 7 or none at all becomes null while "" stays "". Register and social fill gaps with "" instead
// of null. accept_terms is true only for the JSON boolean: the text "true" is sent as false, so
// consent isn't inferred from a string.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatReachesTheBackend,
    ::testing::Values(
        OutgoingCase{"login", R"({"email":"a@b.c","password":"pw","remember":false,"extra":1})",
                     "/auth/login", R"({"email":"a@b.c","password":"pw"})"},
        OutgoingCase{
            "verify", R"({"email":"a@b.c","password":"pw","code":123456,"first_name":"Ana","last_name":7})",
            "/auth/verify-email",
            R"({"code":"123456","email":"a@b.c","first_name":"Ana","last_name":null,"password":"pw"})"},
        OutgoingCase{"verify", R"({"email":"a@b.c","password":"pw","code":"0042","first_name":""})",
                     "/auth/verify-email",
                     R"({"code":"0042","email":"a@b.c","first_name":"","last_name":null,"password":"pw"})"},
        OutgoingCase{
            "register", R"({"email":"a@b.c","password":"pw","first_name":"Ana","last_name":"Díaz"})",
            "/auth/register",
            R"({"accept_terms":false,"email":"a@b.c","first_name":"Ana","invite_token":"","last_name":"Díaz",)"
            R"("password":"pw","phone":"","terms_version":""})"},
        OutgoingCase{
            "register",
            R"({"email":"a@b.c","password":"pw","first_name":"A","last_name":"D","accept_terms":true,)"
            R"("phone":"809","terms_version":"v2","invite_token":"i1"})",
            "/auth/register",
            R"({"accept_terms":true,"email":"a@b.c","first_name":"A","invite_token":"i1","last_name":"D",)"
            R"("password":"pw","phone":"809","terms_version":"v2"})"},
        OutgoingCase{
            "register",
            R"({"email":"a@b.c","password":"pw","first_name":"A","last_name":"D","accept_terms":"true"})",
            "/auth/register",
            R"({"accept_terms":false,"email":"a@b.c","first_name":"A","invite_token":"","last_name":"D",)"
            R"("password":"pw","phone":"","terms_version":""})"},
        OutgoingCase{
            "social", R"({"provider":"apple","id_token":"tok","invite_token":"inv","first_name":null})",
            "/auth/social",
            R"({"first_name":"","id_token":"tok","invite_token":"inv","last_name":"","provider":"apple"})"}));

struct AnswerCase {
  // Becomes part of the test's name through the function at the end of the table, so it must be
  // unique and consist of letters, digits and underscores.
  std::string name;
  std::string rest;
  std::string body;
  // What the backend answers, on whichever path the route calls.
  Reply reply;
  bool in_english;
  int status;
  std::string answer;
  // Whether the session holds tokens afterwards. This isn't the same as a successful status: a 200
  // without usable tokens leaves the user signed out.
  bool signed_in;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class SignInAnswers : public AuthTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SignInAnswers, FollowTheBackendsAnswer) {
  const AnswerCase& c = GetParam();
  // The same reply on all four paths, so a row needs to name only the program's route and not the
  // backend path behind it.
  for (const char* path : {"/auth/login", "/auth/verify-email", "/auth/register", "/auth/social"})
    backend.on("POST", path, c.reply);
  auto answer = post(c.rest, c.body, c.in_english ? english() : http::Headers{});
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, c.answer);
  // Expected on refusals as well as on successes, since this check runs for each row.
  EXPECT_EQ(answer.headers.text("cache-control"), "no-store");
  EXPECT_EQ(app.server->session.is_signed_in(), c.signed_in);
}

// These four bodies hold just what their routes demand, so a row's outcome depends on the
// backend's reply. Each ends in its closing brace with nothing after it, which the Remember test
// relies on when it inserts a member.
const std::string LOGIN = R"({"email":"a@b.c","password":"pw"})";
const std::string VERIFY = R"({"email":"a@b.c","password":"pw","code":"1234"})";
const std::string SIGN_UP = R"({"email":"a@b.c","password":"pw","first_name":"A","last_name":"D"})";
const std::string GOOGLE = R"({"provider":"google","id_token":"t"})";

// The backend's status is passed on, with one exception: a 200 to register becomes 201. A 202 to
// register means verification is pending, so no session starts even though that reply contains
// tokens. An empty access token gives no session either. Flags must be real booleans:
// verification_required as "yes" is ignored, and the email is dropped with it, while created as
// "yes" is reported as false. An error that isn't a string, such as 5, or a body that isn't JSON,
// gives the general server error text in the caller's language.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInAnswers,
    ::testing::Values(
        AnswerCase{"login_ok", "login", LOGIN, Reply::json(200, TOKEN_ANSWER), false, 200,
                   R"({"user":{"id":7}})", true},
        AnswerCase{"login_ok_without_user", "login", LOGIN,
                   Reply::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}), false, 200,
                   R"({"user":null})", true},
        AnswerCase{"login_ok_without_tokens", "login", LOGIN, Reply::json(200, {{"user", 1}}), false, 200,
                   R"({"user":1})", false},
        AnswerCase{"login_ok_with_empty_access_token", "login", LOGIN,
                   Reply::json(200, {{"access_token", ""}, {"refresh_token", "r"}}), false, 200,
                   R"({"user":null})", false},
        AnswerCase{"login_refused", "login", LOGIN, Reply::json(401, {{"error", "Credenciales inválidas"}}),
                   false, 401, R"({"error":"Credenciales inválidas"})", false},
        AnswerCase{"login_needs_verification", "login", LOGIN,
                   Reply::json(403, {{"error", "Verifica tu correo"}, {"verification_required", true}}),
                   false, 403, R"({"email":null,"error":"Verifica tu correo","verification_required":true})",
                   false},
        AnswerCase{"login_needs_verification_with_email", "login", LOGIN,
                   Reply::json(403, {{"error", "x"}, {"verification_required", true}, {"email", "a@b.c"}}),
                   false, 403, R"({"email":"a@b.c","error":"x","verification_required":true})", false},
        AnswerCase{"login_verification_flag_not_true", "login", LOGIN,
                   Reply::json(403, {{"error", "x"}, {"verification_required", "yes"}, {"email", "a@b.c"}}),
                   false, 403, R"({"error":"x"})", false},
        AnswerCase{"login_error_not_json", "login", LOGIN, Reply::text(500, "oops"), false, 500,
                   R"({"error":"Error del servidor."})", false},
        AnswerCase{"login_error_in_english", "login", LOGIN, Reply::json(502, {{"error", 5}}), true, 502,
                   R"({"error":"Server error."})", false},
        AnswerCase{"verify_ok", "verify", VERIFY, Reply::json(200, TOKEN_ANSWER), false, 200,
                   R"({"user":{"id":7}})", true},
        AnswerCase{"verify_refused", "verify", VERIFY, Reply::json(422, {{"error", "Código incorrecto"}}),
                   false, 422, R"({"error":"Código incorrecto"})", false},
        AnswerCase{"register_needs_verification", "register", SIGN_UP, Reply::json(202, TOKEN_ANSWER), false,
                   202, R"({"email":null,"verification_required":true})", false},
        AnswerCase{"register_needs_verification_with_email", "register", SIGN_UP,
                   Reply::json(202, {{"email", "a@b.c"}}), false, 202,
                   R"({"email":"a@b.c","verification_required":true})", false},
        AnswerCase{"register_ok", "register", SIGN_UP, Reply::json(200, TOKEN_ANSWER), false, 201,
                   R"({"user":{"id":7}})", true},
        AnswerCase{"register_conflict", "register", SIGN_UP, Reply::json(409, {{"error", "Ya existe"}}),
                   false, 409, R"({"error":"Ya existe"})", false},
        AnswerCase{"social_created", "social", GOOGLE,
                   Reply::json(200, with_member(TOKEN_ANSWER, "created", true)), false, 200,
                   R"({"created":true,"user":{"id":7}})", true},
        AnswerCase{"social_created_not_boolean", "social", GOOGLE,
                   Reply::json(200, with_member(TOKEN_ANSWER, "created", "yes")), false, 200,
                   R"({"created":false,"user":{"id":7}})", true},
        AnswerCase{"social_refused", "social", GOOGLE, Reply::json(401, {}), false, 401,
                   R"({"error":"Error del servidor."})", false}),
    [](const auto& info) { return info.param.name; });

struct UnreachableCase {
  std::string method;
  std::string rest;
  std::string body;
};
void PrintTo(const UnreachableCase& c, std::ostream* os) {
  *os << c.method << " " << c.rest;
}

// Not based on AuthTest, because that fixture would start a fake backend and the calls would
// succeed in connecting.
class Unreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(Unreachable, IsAnswered503) {
  TestApp app;  // nothing listens at its backend address
  // Both languages go through the same program instance, so the text must follow the request's
  // header and not a setting kept from the previous call.
  for (bool in_english : {false, true}) {
    auto answer = app.route({GetParam().method, "/api/auth/" + GetParam().rest,
                             in_english ? english() : http::Headers{}, GetParam().body});
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, in_english ? R"({"error":"Could not reach the server."})"
                                      : R"({"error":"No se pudo conectar con el servidor."})");
  }
}

// The bodies have to pass the local checks; an incomplete one would be answered 400 before a
// connection is tried, and the row would prove nothing.
INSTANTIATE_TEST_SUITE_P(Table, Unreachable,
                         ::testing::Values(UnreachableCase{"POST", "login", LOGIN},
                                           UnreachableCase{"POST", "verify", VERIFY},
                                           UnreachableCase{"POST", "register", SIGN_UP},
                                           UnreachableCase{"POST", "social", GOOGLE},
                                           UnreachableCase{"POST", "public/forgot", R"({"email":"a@b.c"})"},
                                           UnreachableCase{"GET", "public/invitation?token=x", ""}));

struct RememberCase {
  std::string rest;
  std::string remember;  // the member's JSON text, or empty for none
  // Whether a program started later with the same credential store is signed in.
  bool remembered;
};
void PrintTo(const RememberCase& c, std::ostream* os) {
  *os << c.rest << " remember=" << c.remember;
}

class Remember : public AuthTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(Remember, DecidesWhetherTheSessionSurvivesARestart) {
  backend.on("POST", "/auth/login", Reply::json(200, TOKEN_ANSWER));
  backend.on("POST", "/auth/verify-email", Reply::json(200, TOKEN_ANSWER));
  // Just these two routes occur in the table; a third would need its own body here.
  std::string body = GetParam().rest == "login" ? LOGIN : VERIFY;
  if (!GetParam().remember.empty()) body.insert(body.size() - 1, R"(,"remember":)" + GetParam().remember);
  ASSERT_EQ(post(GetParam().rest, body).status, 200);
  // Holds for every row: declining to be remembered doesn't affect the running program, just the
  // next start.
  EXPECT_TRUE(app.server->session.is_signed_in());

  // A second program that shares the credential store with the first and nothing else of its
  // state, so a session it reports must have come from that store.
  TestApp restarted({.backend_base = backend.base_url(), .credentials = app.credentials});
  EXPECT_EQ(restarted.get("/api/desktop/session").body,
            GetParam().remembered ? R"({"signed_in":true})" : R"({"signed_in":false})");
}

// Only the JSON boolean false turns remembering off. The string "false", the number 0 and an
// absent member all leave it on.
INSTANTIATE_TEST_SUITE_P(
    Table, Remember,
    ::testing::Values(RememberCase{"login", "", true}, RememberCase{"login", "true", true},
                      RememberCase{"login", "false", false}, RememberCase{"login", R"("false")", true},
                      RememberCase{"login", "0", true}, RememberCase{"verify", "false", false},
                      RememberCase{"verify", "", true}));

TEST_F(AuthTest, SignOutTellsTheBackendAndSignsOutLocally) {
  backend.on("POST", "/auth/login", Reply::json(200, TOKEN_ANSWER));
  backend.on("POST", "/auth/logout", Reply::json(204, {}));
  ASSERT_EQ(post("login", LOGIN).status, 200);
  // LOGIN has no "remember" member, so the session was stored. Without this check, the last line
  // of the test would pass even if nothing had ever been saved.
  ASSERT_TRUE(app.credentials->secret(app.app->app_id(), "session"));

  auto answer = post("logout", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  auto seen = backend.requests_to("/auth/logout");
  ASSERT_EQ(seen.size(), 1u);
  // r1 comes from TOKEN_ANSWER. The refresh token travels in the body, and the call carries no
  // authorization header, so it doesn't depend on a valid access token.
  EXPECT_EQ(seen[0].body, R"({"refresh_token":"r1"})");
  EXPECT_FALSE(seen[0].header("authorization"));
  EXPECT_FALSE(app.server->session.is_signed_in());
  // Both places must be emptied, the running session and the stored copy; a stored copy left
  // behind would sign the user in again at the next start.
  EXPECT_FALSE(app.credentials->secret(app.app->app_id(), "session"));
}

// With no session there is no refresh token to hand back, so the route reports success at once.
TEST_F(AuthTest, SignOutWhileSignedOutCallsNobody) {
  auto answer = post("logout", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(AuthTest, SignOutSucceedsWhateverTheBackendDoes) {
  // An error status and a reply that is dropped. In both cases the local sign-out must still
  // happen, so the route can't make it depend on the backend's answer.
  for (Reply reply : {Reply::json(500, {}), Reply::drop()}) {
    backend.on("POST", "/auth/logout", reply);
    // Put in place directly, because the previous pass has just signed the program out and no
    // login reply is registered in this test.
    app.server->session.set(server::Tokens{"a", "r", 0, true});
    EXPECT_EQ(post("logout", "").status, 200);
    EXPECT_FALSE(app.server->session.is_signed_in());
  }
  // The third way to fail: no backend at its address at all. It needs a program of its own, since
  // the fixture's one is bound to the fake backend.
  TestApp unreachable;
  unreachable.server->session.set(server::Tokens{"a", "r", 0, true});
  EXPECT_EQ(unreachable.post("/api/auth/logout").status, 200);
  EXPECT_FALSE(unreachable.server->session.is_signed_in());
}

TEST_F(AuthTest, PublicReadsCarryTheQueryAsReceived) {
  backend.on("GET", "/auth/invitation", Reply::json(200, {{"company", "Colmado"}}));
  // The query mixes an escape, a plus sign and a name without a value. Decoding it and building it
  // anew could change all three, for example turn "+" into "%20", so it has to be forwarded as
  // text.
  auto answer = app.get("/api/auth/public/invitation?token=a%20b+c&x", english());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"company":"Colmado"})");
  EXPECT_EQ(answer.headers.text("cache-control"), "no-store");
  // at(0) throws when nothing was recorded, so a request that never arrived fails the test instead
  // of being read out of bounds. The auto variable is a copy, which outlives the temporary list.
  auto seen = backend.requests_to("/auth/invitation").at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query, "token=a%20b+c&x");
  EXPECT_EQ(seen.header("accept-language"), "en");
  // A read has no body, so it must not announce a type for one.
  EXPECT_FALSE(seen.header("content-type"));
  EXPECT_TRUE(seen.body.empty());

  // A bare "?" is a query that is present but empty, which differs from no query at all; the
  // backend must see the same distinction. The answer isn't examined, so no reply is registered
  // for this path.
  app.get("/api/auth/public/registration?");
  auto empty_query = backend.requests_to("/auth/registration").at(0);
  EXPECT_TRUE(empty_query.has_query);
  EXPECT_EQ(empty_query.query, "");
}

struct QueryCase {
  // Used as the test's name, under the same rules as in the sign-in table.
  std::string name;
  std::string method;
  std::string rest;   // with the query as the web client wrote it
  std::string path;   // as the backend receives it
  std::string query;  // as the backend receives it
};
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.method << " " << c.rest;
}

class PublicQuery : public AuthTest, public ::testing::WithParamInterface<QueryCase> {};

// The backend client refuses a URL with such bytes unsent, which would read as an unreachable backend.
TEST_P(PublicQuery, EscapesOnlyWhatAUrlCannotCarry) {
  const QueryCase& c = GetParam();
  backend.on(c.method, c.path, Reply::json(200, {{"company", "Colmado"}}));
  // The two methods need different bodies: a POST gets an empty object, a GET none.
  auto answer = app.route(http::Request{c.method, "/api/auth/" + c.rest, {}, c.method == "POST" ? "{}" : ""});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"company":"Colmado"})");
  auto seen = backend.requests_to(c.path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, c.query);
}

// Brackets, the bar and the space become %5B, %5D, %7C and %20. A percent sign is escaped only
// when two hex digits don't follow: in "50% off" it becomes %25, giving "50%25%20off", while
// "%5B1%5D" passes unchanged. Escaping every percent sign would turn it into "%255B1%255D" and
// alter the value the backend reads.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicQuery,
    ::testing::Values(QueryCase{"brackets_and_bar", "GET", "public/invitation?a[b]=c|d", "/auth/invitation",
                                "a%5Bb%5D=c%7Cd"},
                      QueryCase{"space_and_stray_percent", "GET", "public/registration?q=50% off",
                                "/auth/registration", "q=50%25%20off"},
                      QueryCase{"escapes_kept", "GET", "public/invitation?t=%5B1%5D&n=%C3%B1",
                                "/auth/invitation", "t=%5B1%5D&n=%C3%B1"},
                      QueryCase{"post", "POST", "public/forgot?from=[app]", "/auth/forgot-password",
                                "from=%5Bapp%5D"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AuthTest, PublicPostsPassBodiesBothWays) {
  // A successful reply that isn't JSON: the web client must get "{}" in its place, so that it can
  // parse what it receives, with the status kept.
  backend.on("POST", "/auth/forgot-password", Reply::text(200, "sent"));
  backend.on("POST", "/auth/reset-password", Reply::json(422, {{"error", "x"}, {"field", "password"}}));
  backend.on("POST", "/auth/resend-code", Reply::json(429, {{"retry_after", 30}}));

  // Unlike the sign-in routes, the public ones don't examine the body. It goes out byte for byte,
  // and labelled as JSON even when it isn't.
  auto forgot = post("public/forgot", "not json, sent as it is");
  EXPECT_EQ(forgot.status, 200);
  EXPECT_EQ(forgot.body, "{}");
  auto seen = backend.requests_to("/auth/forgot-password").at(0);
  EXPECT_EQ(seen.body, "not json, sent as it is");
  EXPECT_EQ(seen.header("content-type"), "application/json");

  // The status and the whole JSON body come through, including "field". A refused login, by
  // contrast, is cut down to its error text.
  auto reset = post("public/reset", R"({"token":"t","password":"p"})");
  EXPECT_EQ(reset.status, 422);
  EXPECT_EQ(reset.body, R"({"error":"x","field":"password"})");
  // Here the body has no error member and is still passed on as it is, so the web client can read
  // retry_after.
  auto resend = post("public/resend", "{}");
  EXPECT_EQ(resend.status, 429);
  EXPECT_EQ(resend.body, R"({"retry_after":30})");
}

// The tokens live in the program: no answer of these routes may carry them, and nothing is logged.
TEST_F(AuthTest, NoAnswerEverCarriesATokenAndNothingIsLogged) {
  // Long, distinctive values: a short one such as "a1" could turn up in an answer by chance and
  // fail the search wrongly.
  const std::string access = "ACCESS-SECRET-4f2a";
  const std::string refresh = "REFRESH-SECRET-9c1d";
  // Besides the tokens it holds the members that the routes copy into their answers (user,
  // created, email), so those parts of the code run with real values.
  Json tokens{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 60},
              {"user", {{"id", 1}}},    {"created", true},          {"email", "a@b.c"}};
  // Logout is included, so its reply carries tokens too, although the web client should get just
  // the confirmation.
  for (const char* path : {"/auth/login", "/auth/verify-email", "/auth/social", "/auth/logout"}) {
    backend.on("POST", path, Reply::json(200, tokens));
  }
  // Register has two successful outcomes on one path, so the reply depends on the request: the
  // call with phone "1" gets 202, and SIGN_UP, whose phone is sent as "", gets 200. The object is
  // captured by reference, which works because the calls finish before the test returns.
  backend.on("POST", "/auth/register", [&](const test::Recorded& r) {
    return Reply::json(r.body.find("\"phone\":\"1\"") != std::string::npos ? 202 : 200, tokens);
  });

  struct Call {
    std::string method;
    std::string rest;
    std::string body;
  };
  // Order matters for the last few. The login without a password is refused locally, the first
  // logout still finds the session left by the sign-ins, and the second runs signed out. The
  // unknown route adds a 404.
  const std::vector<Call> calls = {
      {"POST", "login", LOGIN},
      {"POST", "verify", VERIFY},
      {"POST", "register", SIGN_UP},
      {"POST", "register",
       R"({"email":"a@b.c","password":"pw","first_name":"A","last_name":"D","phone":"1"})"},
      {"POST", "social", GOOGLE},
      {"POST", "login", R"({"email":"a@b.c"})"},
      {"POST", "logout", ""},
      {"POST", "logout", ""},
      {"GET", "nothing", ""},
  };
  // Everything written to standard error from here on is held back until GetCapturedStderr. The
  // checks in between are EXPECTs, since an ASSERT would leave the test with the capture still
  // running.
  testing::internal::CaptureStderr();
  for (const Call& call : calls) {
    SCOPED_TRACE(call.rest);
    auto answer = app.route({call.method, "/api/auth/" + call.rest, {}, call.body});
    // Both tokens are searched for in the body and in the header values, because a cookie or a
    // redirect address would expose them just as well.
    for (const std::string& secret : {access, refresh}) {
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
      for (const auto& header : answer.headers) EXPECT_EQ(header.value.find(secret), std::string::npos);
    }
  }
  // The session route reports on the very state that holds the tokens, so it is searched too,
  // while the capture is still on.
  auto session = app.get("/api/desktop/session");
  EXPECT_EQ(session.body.find(access), std::string::npos);
  // Ends the capture and returns its text. The searches below cover the log output of all the
  // calls together, so a failure here doesn't say which call wrote the token.
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(access), std::string::npos);
  EXPECT_EQ(logged.find(refresh), std::string::npos);
}

}  // namespace

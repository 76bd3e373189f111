// The admission rules as one pure function of a request head: each rule's refusal with its status,
// beside the requests it lets through, without a socket.
#include "tools/serve/admission.h"

#include <gtest/gtest.h>

namespace {

const serve::Rules kRules = [] {
    serve::Rules rules;
    rules.hosts = {"127.0.0.1:4321", "localhost:4321", "[::1]:4321"};
    rules.allowedOrigins = {"http://desk.example:8080"};
    return rules;
}();

// One request head with the verdict it must get. The test derives the rest from the status: below
// 300 means admitted, exactly 200 means a route, anything else means a null route.
struct AdmitCase {
    const char* name;
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
    // 200 for a request served, 204 for a preflight answered.
    int status;
    // Empty means the verdict must name no origin. That holds for refused origins and also for the
    // service's own origin, which is served without being named.
    const char* allowOrigin = "";
    // The length the verdict must report. It stays 0 for refusals too: a Content-Length of 4097
    // gives 413 and a bodyLength of 0, not 4097.
    std::size_t bodyLength = 0;
};

// A Host the rules accept, so that a row's other fields or its target decide the outcome.
const std::pair<std::string, std::string> kHost{"Host", "127.0.0.1:4321"};

// Neighbouring rows differ in little, so a changed status points at one rule. A cross-site GET
// navigation to "/" passes even with a foreign Referer, yet turns into 403 once the destination is
// an iframe or the method is POST. A body of 4096 passes and 4097 gets 413; "000000019" is read as
// 19. A GET is refused with 400 for carrying a Content-Length at all, even "0", and chunks give
// 411 on a POST but 400 on a GET.
const AdmitCase kAdmitCases[] = {
    {"Plain", "GET", "/v1/uid", {kHost}, 200},
    {"HostInCapitals", "GET", "/v1/uid", {{"Host", "LOCALHOST:4321"}}, 200},
    {"NoHost", "GET", "/v1/uid", {}, 400},
    // A name is matched whole, its case aside: another first letter is another field.
    {"HostOnlyInAnotherName", "GET", "/v1/uid", {{"Xost", "127.0.0.1:4321"}}, 400},
    {"OtherHost", "GET", "/v1/uid", {{"Host", "evil.example:4321"}}, 403},
    {"HostWithAnEscape", "GET", "/v1/uid", {{"Host", "127.0.0.1%3a4321"}}, 400},
    {"TwoHosts", "GET", "/v1/uid", {kHost, kHost}, 400},
    {"OwnOrigin", "GET", "/v1/uid", {kHost, {"Origin", "http://localhost:4321"}}, 200},
    {"OwnOriginByHttps", "GET", "/v1/uid", {kHost, {"Origin", "https://localhost:4321"}}, 403},
    {"AllowedOrigin",
     "GET",
     "/v1/uid",
     {kHost, {"Origin", "http://desk.example:8080"}, {"Sec-Fetch-Site", "cross-site"}},
     200,
     "http://desk.example:8080"},
    {"NullOrigin", "GET", "/v1/uid", {kHost, {"Origin", "null"}}, 403},
    {"OriginWithAnEscape", "GET", "/v1/uid", {kHost, {"Origin", "http://localhost:4321%2e"}}, 400},
    {"CrossSiteWithoutOrigin", "GET", "/v1/uid", {kHost, {"Sec-Fetch-Site", "cross-site"}}, 403},
    {"SameSite", "GET", "/v1/uid", {kHost, {"Sec-Fetch-Site", "same-site"}}, 403},
    {"SameOrigin", "GET", "/v1/uid", {kHost, {"Sec-Fetch-Site", "same-origin"}}, 200},
    {"None", "GET", "/v1/uid", {kHost, {"Sec-Fetch-Site", "none"}}, 200},
    {"FetchSiteInCapitals", "GET", "/v1/uid", {kHost, {"Sec-Fetch-Site", "Same-Origin"}}, 403},
    {"NavigationToThePage",
     "GET",
     "/",
     {kHost,
      {"Sec-Fetch-Site", "cross-site"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "document"},
      {"Referer", "http://evil.example/"}},
     200},
    {"FrameOfThePage",
     "GET",
     "/",
     {kHost,
      {"Sec-Fetch-Site", "cross-site"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "iframe"}},
     403},
    {"NavigationByPostToThePage",
     "POST",
     "/",
     {kHost,
      {"Sec-Fetch-Site", "cross-site"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "document"}},
     403},
    {"OwnReferer", "GET", "/v1/uid", {kHost, {"Referer", "http://127.0.0.1:4321/?x"}}, 200},
    {"AllowedReferer", "GET", "/v1/uid", {kHost, {"Referer", "http://desk.example:8080"}}, 200},
    {"ForeignReferer", "GET", "/v1/uid", {kHost, {"Referer", "http://evil.example/"}}, 403},
    {"RefererOfAnotherPort", "GET", "/v1/uid", {kHost, {"Referer", "http://127.0.0.1:1/"}}, 403},
    {"RefererWithoutScheme", "GET", "/v1/uid", {kHost, {"Referer", "127.0.0.1:4321"}}, 403},
    {"Preflight",
     "OPTIONS",
     "/v1/read",
     {kHost, {"Origin", "http://desk.example:8080"}},
     204,
     "http://desk.example:8080"},
    {"PreflightOfAnUnknownPath", "OPTIONS", "/v1/nothing", {kHost}, 404},
    {"UnknownPath", "GET", "/v1/nothing", {kHost}, 404},
    // An allowed page's script may read why it was refused.
    {"UnknownPathOfAnAllowedOrigin",
     "GET",
     "/v1/nothing",
     {kHost, {"Origin", "http://desk.example:8080"}},
     404,
     "http://desk.example:8080"},
    {"WrongMethod", "GET", "/v1/read", {kHost}, 405},
    {"BodyGiven", "POST", "/v1/read", {kHost, {"Content-Length", "19"}}, 200, "", 19},
    {"BodyAtTheBound", "POST", "/v1/read", {kHost, {"Content-Length", "4096"}}, 200, "", 4096},
    {"BodyOverTheBound", "POST", "/v1/read", {kHost, {"Content-Length", "4097"}}, 413},
    {"BodyOfTenDigits", "POST", "/v1/read", {kHost, {"Content-Length", "9999999999"}}, 413},
    {"BodyOfNineDigits", "POST", "/v1/read", {kHost, {"Content-Length", "000000019"}}, 200, "", 19},
    {"NoLengthNoBody", "POST", "/v1/read", {kHost}, 200},
    {"LengthWithASign", "POST", "/v1/read", {kHost, {"Content-Length", "+1"}}, 400},
    {"LengthEmpty", "POST", "/v1/read", {kHost, {"Content-Length", ""}}, 400},
    {"TwoLengths",
     "POST",
     "/v1/read",
     {kHost, {"Content-Length", "1"}, {"content-length", "1"}},
     400},
    {"Chunked", "POST", "/v1/read", {kHost, {"Transfer-Encoding", "chunked"}}, 411},
    {"GetWithALength", "GET", "/v1/uid", {kHost, {"Content-Length", "0"}}, 400},
    {"GetInChunks", "GET", "/v1/uid", {kHost, {"Transfer-Encoding", "chunked"}}, 400},
    {"ContinueExpected",
     "POST",
     "/v1/read",
     {kHost, {"Content-Length", "2"}, {"Expect", "100-continue"}},
     200,
     "",
     2},
    {"OtherExpectation",
     "POST",
     "/v1/read",
     {kHost, {"Content-Length", "2"}, {"Expect", "more"}},
     417},
};

class Admitting : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(Admitting, AnswersTheRouteOrTheRefusal) {
    const AdmitCase& row = GetParam();
    // The version keeps its default, so the rows rely on that default being one the rules accept.
    serve::RequestHead head;
    head.method = row.method;
    head.target = row.target;
    head.fields = row.fields;
    const serve::Verdict verdict = serve::admit(head, kRules);
    EXPECT_EQ(verdict.status, row.status) << verdict.message;
    EXPECT_EQ(verdict.admitted, row.status < 300);
    EXPECT_EQ(verdict.allowOrigin, row.allowOrigin);
    EXPECT_EQ(verdict.bodyLength, row.bodyLength);
    // A preflight is admitted as well, but its route is null: being admitted alone does not allow
    // a caller to use the route.
    if (row.status == 200) {
        // Ends the test here on a null route, before the next line dereferences it.
        ASSERT_NE(verdict.route, nullptr);
        // Compared as std::string, since two plain character pointers would be compared by address
        // and not by text.
        EXPECT_EQ(std::string(verdict.route->path), row.target);
    } else {
        EXPECT_EQ(verdict.route, nullptr);
        // The message is empty exactly when the request is admitted: a 204 has none, and each
        // refusal must explain itself.
        EXPECT_EQ(verdict.message.empty(), verdict.admitted);
    }
}

// Row names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Serve, Admitting, ::testing::ValuesIn(kAdmitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one head through several changes, so the order of the steps matters: each check builds
// on the fields, method and target left by the one before.
TEST(Admission, TheTokenIsAskedOnlyUnderV1AndAfterThePreflight) {
    serve::Rules rules = kRules;
    rules.token = "secret";
    serve::RequestHead head;
    head.method = "GET";
    head.target = "/v1/uid";
    head.fields = {kHost};
    EXPECT_EQ(serve::admit(head, rules).status, 401);
    EXPECT_TRUE(serve::admit(head, rules).askToken);
    head.fields.emplace_back("Authorization", "Bearer secret");
    EXPECT_EQ(serve::admit(head, rules).status, 200);
    // Assigning the list drops the Authorization field again, so the remaining checks all run
    // without the token.
    head.fields = {kHost};
    head.target = "/";
    EXPECT_EQ(serve::admit(head, rules).status, 200);
    // A browser sends a preflight without credentials, so asking for the token here would keep an
    // allowed page from ever making its real request.
    head.method = "OPTIONS";
    head.target = "/v1/read";
    EXPECT_EQ(serve::admit(head, rules).status, 204);
    // With no token given, an unknown path under /v1 answers 401 and not the 404 of the table: the
    // token is checked before the path is looked up.
    head.method = "GET";
    head.target = "/v1/nothing";
    EXPECT_EQ(serve::admit(head, rules).status, 401);
}

// A wrong method's refusal and a preflight name the path's method for the client.
TEST(Admission, NamesThePathsMethodInAllow) {
    serve::RequestHead head;
    head.method = "GET";
    head.target = "/v1/read";
    head.fields = {kHost};
    // This GET is refused with 405, while the OPTIONS below is answered with 204; both verdicts
    // fill in allow from the path's own method.
    EXPECT_EQ(serve::admit(head, kRules).allow, "POST, OPTIONS");
    head.method = "OPTIONS";
    head.target = "/v1/uid";
    EXPECT_EQ(serve::admit(head, kRules).allow, "GET, OPTIONS");
}

// The version is a two-digit number, major then minor: 11 stands for HTTP/1.1.
TEST(Admission, SpeaksHttp10And11Only) {
    serve::RequestHead head;
    head.method = "GET";
    head.target = "/v1/uid";
    head.fields = {kHost};
    for (const int version : {10, 11}) {
        head.version = version;
        EXPECT_EQ(serve::admit(head, kRules).status, 200) << version;
    }
    // 12 lies just above the accepted pair and 9 just below it, so neither a mere lower nor a mere
    // upper limit would pass.
    for (const int version : {9, 12, 20}) {
        head.version = version;
        EXPECT_EQ(serve::admit(head, kRules).status, 505) << version;
    }
}

TEST(Admission, ExpectsContinueOnlyForABodyToCome) {
    serve::RequestHead head;
    head.method = "POST";
    head.target = "/v1/read";
    // The capital C shows that the expectation's value is matched without regard to case.
    head.fields = {kHost, {"Expect", "100-Continue"}, {"Content-Length", "2"}};
    EXPECT_TRUE(serve::admit(head, kRules).expectContinue);
    head.fields = {kHost, {"Expect", "100-continue"}, {"Content-Length", "1"}};
    EXPECT_TRUE(serve::admit(head, kRules).expectContinue);
    // Without a Content-Length the request is still admitted, with a body of length 0, so there is
    // nothing for the client to be told to send.
    head.fields = {kHost, {"Expect", "100-continue"}};
    EXPECT_FALSE(serve::admit(head, kRules).expectContinue);
}

}  // namespace

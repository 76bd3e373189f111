// Requests the service refuses before it touches the reader, beside the ones it lets through:
// through a client as a page's browser sends them, and as raw bytes no browser sends.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

constexpr const char* kToken = "desk-k3y-0f-th3-d3sk";
constexpr const char* kDeskOrigin = "http://desk.example:8080";

struct SecurityCase {
    const char* name;
    const char* method;
    const char* path;
    // Each "Name: value"; {port} stands for the service's port.
    std::vector<std::string> headers;
    // Serve options; {token} stands for the token file's path.
    std::vector<std::string> options;
    int status;
    // The Access-Control-Allow-Origin the answer carries; empty for none.
    std::string allowOrigin;
    // The body, `{"type":"identity"}` padded with spaces to this many bytes; none for 0.
    std::size_t bodySize = 0;
    // The address the service listens on.
    const char* listen = "127.0.0.1:0";
};

const std::vector<std::string> kAllowDesk{"--allow-origin", kDeskOrigin};
const std::vector<std::string> kWithToken{"--token-file", "{token}"};

const SecurityCase kSecurityCases[] = {
    // Host: the listening address, or localhost, with the listening port.
    {"HostNamesTheAddress", "POST", "/v1/read", {"Host: 127.0.0.1:{port}"}, {}, 200, ""},
    // localhost is either loopback address to a browser: the service's name only when it holds
    // both, else another user's program on the other one would pass for it.
    {"HostNamesLocalhostOfTheIpv4LoopbackAlone",
     "POST",
     "/v1/read",
     {"Host: localhost:{port}"},
     {},
     403,
     ""},
    {"HostNamesLocalhostHeldOnBoth",
     "POST",
     "/v1/read",
     {"Host: localhost:{port}"},
     {},
     200,
     "",
     0,
     "localhost:0"},
    {"HostNamesTheIpv6LoopbackHeldForLocalhost",
     "POST",
     "/v1/read",
     {"Host: [::1]:{port}"},
     {},
     200,
     "",
     0,
     "localhost:0"},
    {"HostWithAPercentEscape", "POST", "/v1/read", {"Host: 127.0.0.1%3a{port}"}, {}, 400, ""},
    {"HostOfAnotherNameIsRebinding",
     "POST",
     "/v1/read",
     {"Host: evil.example:{port}"},
     {},
     403,
     ""},
    {"HostWithoutPort", "POST", "/v1/read", {"Host: 127.0.0.1"}, {}, 403, ""},
    {"HostWithAnotherPort", "POST", "/v1/read", {"Host: localhost:1"}, {}, 403, ""},
    {"HostOfTheIpv6Loopback", "POST", "/v1/read", {"Host: [::1]:{port}"}, {}, 403, ""},
    // Origin: the service's own, or one of --allow-origin.
    {"OwnOrigin", "POST", "/v1/read", {"Origin: http://127.0.0.1:{port}"}, {}, 200, ""},
    {"OwnOriginByLocalhostOfTheIpv4LoopbackAlone",
     "POST",
     "/v1/read",
     {"Origin: http://localhost:{port}"},
     {},
     403,
     ""},
    {"OwnOriginByLocalhostHeldOnBoth",
     "POST",
     "/v1/read",
     {"Origin: http://localhost:{port}", "Host: localhost:{port}"},
     {},
     200,
     "",
     0,
     "localhost:0"},
    {"OriginWithAPercentEscape",
     "POST",
     "/v1/read",
     {"Origin: http://127.0.0.1:{port}%00.evil"},
     {},
     400,
     ""},
    {"CrossSiteRead", "POST", "/v1/read", {"Origin: http://evil.example"}, {}, 403, ""},
    {"CrossSiteBeep", "POST", "/v1/beep", {"Origin: http://evil.example"}, {}, 403, ""},
    {"CrossSiteGet", "GET", "/v1/uid", {"Origin: http://evil.example"}, {}, 403, ""},
    {"CrossSiteUnknownPath", "GET", "/v1/nothing", {"Origin: http://evil.example"}, {}, 403, ""},
    {"CrossSiteEvents", "GET", "/v1/events", {"Origin: http://evil.example"}, {}, 403, ""},
    {"EventsOnABadHost", "GET", "/v1/events", {"Host: evil.example:{port}"}, {}, 403, ""},
    {"EventsWithoutTheToken", "GET", "/v1/events", {}, kWithToken, 401, ""},
    {"PageOnABadHost", "GET", "/", {"Host: evil.example:{port}"}, {}, 403, ""},
    {"PageWithoutTheToken", "GET", "/", {}, kWithToken, 200, ""},
    {"NullOrigin", "POST", "/v1/read", {"Origin: null"}, {}, 403, ""},
    {"LookAlikeOrigin",
     "POST",
     "/v1/read",
     {"Origin: http://127.0.0.1:{port}.evil.example"},
     {},
     403,
     ""},
    {"OwnHostOnAnotherPort", "POST", "/v1/read", {"Origin: http://127.0.0.1:1"}, {}, 403, ""},
    {"OwnHostByHttps", "POST", "/v1/read", {"Origin: https://127.0.0.1:{port}"}, {}, 403, ""},
    {"AllowedOrigin",
     "POST",
     "/v1/read",
     {"Origin: http://desk.example:8080"},
     kAllowDesk,
     200,
     kDeskOrigin},
    {"AllowedOriginByHttps",
     "POST",
     "/v1/read",
     {"Origin: https://desk.example:8080"},
     kAllowDesk,
     403,
     ""},
    {"AllowedOriginOnAnotherPort",
     "POST",
     "/v1/read",
     {"Origin: http://desk.example:8081"},
     kAllowDesk,
     403,
     ""},
    {"AllowedOriginAsAPrefix",
     "POST",
     "/v1/read",
     {"Origin: http://desk.example:8080.evil"},
     kAllowDesk,
     403,
     ""},
    {"GoodOriginOnABadHost",
     "POST",
     "/v1/read",
     {"Origin: http://desk.example:8080", "Host: evil.example:{port}"},
     kAllowDesk,
     403,
     ""},
    // Fetch Metadata: what a browser sends for another site's page, with or without Origin.
    {"CrossSiteImage",
     "GET",
     "/v1/uid",
     {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"},
     {},
     403,
     ""},
    {"CrossSiteFrameOnTheEvents",
     "GET",
     "/v1/events",
     {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: iframe"},
     {},
     403,
     ""},
    {"SameSiteNoCorsRead",
     "POST",
     "/v1/read",
     {"Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: empty"},
     {},
     403,
     ""},
    {"UnknownFetchSite", "POST", "/v1/read", {"Sec-Fetch-Site: elsewhere"}, {}, 403, ""},
    {"CrossSiteNavigationToARead",
     "GET",
     "/v1/uid",
     {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"},
     {},
     403,
     ""},
    {"CrossSiteNavigationToThePage",
     "GET",
     "/",
     {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document",
      "Referer: http://evil.example/links"},
     {},
     200,
     ""},
    {"SameOriginRead",
     "POST",
     "/v1/read",
     {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors", "Origin: http://127.0.0.1:{port}",
      "Referer: http://127.0.0.1:{port}/"},
     {},
     200,
     ""},
    {"TypedByTheUser", "GET", "/v1/device", {"Sec-Fetch-Site: none"}, {}, 200, ""},
    {"AllowedOriginCrossSite",
     "POST",
     "/v1/read",
     {"Origin: http://desk.example:8080", "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: cors",
      "Referer: http://desk.example:8080/desk"},
     kAllowDesk,
     200,
     kDeskOrigin},
    {"AllowedOriginNoCorsWithoutOrigin",
     "POST",
     "/v1/read",
     {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors",
      "Referer: http://desk.example:8080/"},
     kAllowDesk,
     403,
     ""},
    {"ForeignReferer", "POST", "/v1/read", {"Referer: http://evil.example/page"}, {}, 403, ""},
    {"LookAlikeReferer",
     "POST",
     "/v1/read",
     {"Referer: http://127.0.0.1:{port}.evil.example/"},
     {},
     403,
     ""},
    {"OwnReferer", "POST", "/v1/read", {"Referer: http://127.0.0.1:{port}/"}, {}, 200, ""},
    // Ranges are no part of the service: every answer whole, never a multipart one.
    {"RangesOfThePage", "GET", "/", {"Range: bytes=0-,0-,0-,0-"}, {}, 200, ""},
    {"RangesOfARead", "POST", "/v1/read", {"Range: bytes=0-10,20-30"}, {}, 200, ""},
    // The preflight of a page of an allowed origin.
    {"PreflightOfAnAllowedOrigin",
     "OPTIONS",
     "/v1/read",
     {"Origin: http://desk.example:8080", "Access-Control-Request-Method: POST",
      "Access-Control-Request-Private-Network: true"},
     kAllowDesk,
     204,
     kDeskOrigin},
    {"PreflightOfAnotherOrigin",
     "OPTIONS",
     "/v1/read",
     {"Origin: http://evil.example", "Access-Control-Request-Method: POST"},
     kAllowDesk,
     403,
     ""},
    // The token.
    {"TokenBorne",
     "POST",
     "/v1/read",
     {"Authorization: Bearer desk-k3y-0f-th3-d3sk"},
     kWithToken,
     200,
     ""},
    {"TokenMissing", "POST", "/v1/read", {}, kWithToken, 401, ""},
    {"TokenWrong",
     "POST",
     "/v1/read",
     {"Authorization: Bearer desk-k3y-0f-th3-d3sK"},
     kWithToken,
     401,
     ""},
    {"TokenCutShort",
     "POST",
     "/v1/read",
     {"Authorization: Bearer desk-k3y-0f-th3-d3s"},
     kWithToken,
     401,
     ""},
    {"TokenWithoutBearer",
     "POST",
     "/v1/read",
     {"Authorization: desk-k3y-0f-th3-d3sk"},
     kWithToken,
     401,
     ""},
    {"TokenForABeep", "POST", "/v1/beep", {}, kWithToken, 401, ""},
    {"TokenForAnUnknownPath", "GET", "/v1/nothing", {}, kWithToken, 401, ""},
    // Sizes: each bound, and one more.
    {"HeaderLineAtTheBound",
     "POST",
     "/v1/read",
     {"X-Padding: " + std::string(8192 - 11, 'a')},
     {},
     200,
     ""},
    {"HeaderLineOverTheBound",
     "POST",
     "/v1/read",
     {"X-Padding: " + std::string(8192 - 10, 'a')},
     {},
     431,
     ""},
    {"HeadersTooLargeTogether",
     "POST",
     "/v1/read",
     {"X-Padding-1: " + std::string(6000, 'a'), "X-Padding-2: " + std::string(6000, 'b'),
      "X-Padding-3: " + std::string(6000, 'c')},
     {},
     431,
     ""},
    {"BodyAtTheBound", "POST", "/v1/read", {}, {}, 200, "", 4096},
    {"BodyOverTheBound", "POST", "/v1/read", {}, {}, 413, "", 4097},
};

class Security : public ServeTest, public ::testing::WithParamInterface<SecurityCase> {
protected:
    std::string withPort(const std::string& text) const {
        return std::regex_replace(text, std::regex("\\{port\\}"), std::to_string(port_));
    }
};

TEST_P(Security, RefusesBeforeTheReaderIsTouched) {
    const SecurityCase& row = GetParam();
    const std::filesystem::path tokenFile = root_ / "token";
    writeTokenFile(tokenFile, kToken,
                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<std::string> options;
    for (const std::string& option : row.options) {
        options.push_back(option == "{token}" ? tokenFile.string() : option);
    }
    startService(options, {}, row.listen);
    HttpHeaders headers;
    for (const std::string& header : row.headers) {
        const std::string::size_type colon = header.find(": ");
        headers.emplace_back(header.substr(0, colon), withPort(header.substr(colon + 2)));
    }
    std::string body;
    if (row.bodySize > 0) {
        body = R"({"type":"identity"})";
        body.resize(row.bodySize, ' ');
        headers.emplace_back("Content-Type", "application/json");
    }
    HttpClient client = this->client();
    const std::size_t before = calls();
    const std::optional<HttpResponse> result = client.request(row.method, row.path, headers, body);
    ASSERT_TRUE(result) << client.error();
    EXPECT_EQ(result->status, row.status) << result->body;
    EXPECT_EQ(result->header("Access-Control-Allow-Origin"), row.allowOrigin);
    // The page answered follows the browser's language too.
    const bool page = std::string(row.path) == "/" && row.status == 200;
    EXPECT_EQ(result->header("Vary"), page ? "Origin, Accept-Language" : "Origin");
    for (const char* common : {"Vary", "Cache-Control", "X-Content-Type-Options"}) {
        EXPECT_EQ(result->headerCount(common), 1u) << common;
    }
    EXPECT_EQ(result->header("Content-Range"), "");
    if (row.status == 204) {
        EXPECT_EQ(result->header("Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(result->header("Access-Control-Allow-Methods"), "POST");
        EXPECT_EQ(result->header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
        EXPECT_EQ(result->header("Allow"), "POST, OPTIONS");
    }
    if (row.status >= 400) {
        EXPECT_EQ(result->header("Content-Type"), kJsonType);
        EXPECT_EQ(nlohmann::json::parse(result->body).value("type", ""), "error");
        EXPECT_EQ(result->header("Connection"), "close");
        EXPECT_EQ(calls(), before) << "a refused request reached the reader";
    } else if (row.status == 200 && std::string(row.path) == "/v1/read") {
        EXPECT_GT(calls(), before) << "the read made no call";
        EXPECT_EQ(nlohmann::json::parse(result->body).value("type", ""), "identity");
    }
    const ProgramResult stopped = stopService();
    EXPECT_THAT(stopped.err, ::testing::Not(::testing::HasSubstr(kToken)));
}

INSTANTIATE_TEST_SUITE_P(Serve, Security, ::testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RawCase {
    const char* name;
    // Sent in one go; {port} stands for the service's port.
    std::string bytes;
    // Sent 100 ms later, when not empty: what a client sends after the head.
    std::string after;
    // The status of the one answer; each row's request is refused and its connection closed.
    int status;
    // When not 0: {fill} is replaced by as many bytes as make the request this long.
    std::size_t fillTo = 0;
};

const std::string kHost = "Host: 127.0.0.1:{port}\r\n";
const std::string kBeep = "POST /v1/beep HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n";
// A head of `lines` header lines of `width` bytes each, beside the Host line; {fill} in the first
// of them when `fill`.
std::string headOf(std::size_t lines, std::size_t width, bool fill = false) {
    std::string head = "GET /v1/device HTTP/1.1\r\n" + kHost;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string name = "X-" + std::to_string(1000 + i) + ": ";
        head += name + (fill && i == 0 ? "{fill}" : "") + std::string(width - name.size(), 'a') +
                "\r\n";
    }
    return head + "\r\n";
}

const RawCase kRawCases[] = {
    // A refused request's body is dropped unread, never taken for the next request.
    {"BodyOfARefusedRequestIsNoRequest",
     "POST /v1/read HTTP/1.1\r\n" + kHost + "Origin: http://evil.example\r\nContent-Length: " +
         std::to_string(kBeep.size()) + "\r\n\r\n",
     kBeep, 403},
    {"BodyOfAnOversizedRequestIsNoRequest",
     "POST /v1/read HTTP/1.1\r\n" + kHost + "Content-Length: 5000\r\n\r\n",
     kBeep + std::string(5000 - kBeep.size(), ' '), 413},
    {"PipelinedAfterARefusal", "GET /v1/nothing HTTP/1.1\r\n" + kHost + "\r\n" + kBeep, "", 404},
    {"ChunkedBody", "POST /v1/read HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n",
     std::to_string(kBeep.size()) + "\r\n" + kBeep + "\r\n0\r\n\r\n", 411},
    {"GetWithAContentLength",
     "GET /v1/uid HTTP/1.1\r\n" + kHost + "Content-Length: " + std::to_string(kBeep.size()) +
         "\r\n\r\n" + kBeep,
     "", 400},
    {"GetWithATransferEncoding",
     "GET /v1/uid HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n", "", 400},
    // Strict HTTP.
    {"BareLineFeeds", "GET /v1/uid HTTP/1.1\nHost: 127.0.0.1:{port}\n\n", "", 400},
    {"BareCarriageReturn", "GET /v1/uid HTTP/1.1\r" + kHost + "\r\n", "", 400},
    {"FoldedHeaderLine", "GET /v1/uid HTTP/1.1\r\n" + kHost + "X-Folded: a\r\n b\r\n\r\n", "", 400},
    {"NulByte", std::string("GET /v1/uid HTTP/1.1\r\n") + kHost + "X-Nul: a" + '\0' + "b\r\n\r\n",
     "", 400},
    {"SpaceBeforeTheColon",
     "GET /v1/uid HTTP/1.1\r\n" + kHost + "Origin : http://evil.example\r\n\r\n", "", 400},
    {"NoHostInHttp11", "GET /v1/uid HTTP/1.1\r\n\r\n", "", 400},
    {"NoHostInHttp10", "GET /v1/uid HTTP/1.0\r\n\r\n", "", 400},
    {"TwoHosts", "GET /v1/uid HTTP/1.1\r\n" + kHost + kHost + "\r\n", "", 400},
    {"TwoOrigins",
     "GET /v1/uid HTTP/1.1\r\n" + kHost +
         "Origin: http://127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n\r\n",
     "", 400},
    {"TwoContentLengths",
     "POST /v1/read HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "",
     400},
    {"ContentLengthList", "POST /v1/read HTTP/1.1\r\n" + kHost + "Content-Length: 2, 2\r\n\r\n{}",
     "", 400},
    {"ContentLengthWithASign",
     "POST /v1/read HTTP/1.1\r\n" + kHost + "Content-Length: +2\r\n\r\n{}", "", 400},
    {"ContentLengthInHex", "POST /v1/read HTTP/1.1\r\n" + kHost + "Content-Length: 0x2\r\n\r\n{}",
     "", 400},
    {"AnotherVersion", "GET /v1/uid HTTP/2.0\r\n" + kHost + "\r\n", "", 400},
    {"EmptyLineFirst", "\r\nGET /v1/uid HTTP/1.1\r\n" + kHost + "\r\n", "", 400},
    // No 100 Continue for a request that is refused.
    {"ContinueOnlyAfterTheChecks",
     "POST /v1/read HTTP/1.1\r\n" + kHost +
         "Origin: http://evil.example\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
     "{}", 403},
    {"UnknownExpectation",
     "POST /v1/read HTTP/1.1\r\n" + kHost + "Expect: the-unexpected\r\nContent-Length: 2\r\n\r\n",
     "{}", 417},
    // Bounds of the head, each exceeded by one.
    {"HeaderLinesOverTheBound", headOf(64, 16), "", 431},
    {"HeadOverTheBound", headOf(3, 4096, true), "", 431, 16384 + 1},
    {"RequestLineOverTheBound",
     "GET /" + std::string(8192 - 13, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", "", 414},
};

// `text` with the service's port for {port}, and {fill} replaced by as many bytes as make it
// `fillTo` long.
std::string completed(const std::string& text, int port, std::size_t fillTo = 0) {
    std::string done = std::regex_replace(text, std::regex("\\{port\\}"), std::to_string(port));
    const std::string::size_type fill = done.find("{fill}");
    if (fill != std::string::npos) {
        done.replace(fill, 6, std::string(fillTo - (done.size() - 6), 'b'));
    }
    return done;
}

class RawSecurity : public ServeTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawSecurity, OneAnswerThenTheConnectionClosesAndTheReaderIsUntouched) {
    const RawCase& row = GetParam();
    startService();
    const std::size_t before = calls();
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    connection.send(completed(row.bytes, port_, row.fillTo));
    std::string received;
    if (!row.after.empty()) {
        received = connection.receive(std::chrono::milliseconds(100));
        connection.send(completed(row.after, port_));
    }
    received += connection.receive(std::chrono::seconds(5));
    EXPECT_TRUE(connection.closed()) << "the connection was kept open after the refusal";
    const std::vector<HttpResponse> answers = parseResponses(received);
    ASSERT_EQ(answers.size(), 1U) << received;
    EXPECT_EQ(answers[0].status, row.status) << received;
    // An HTTP/1.0 request is answered in its version, any other in HTTP/1.1.
    const bool http10 = row.bytes.find(" HTTP/1.0\r\n") != std::string::npos;
    EXPECT_THAT(received, ::testing::StartsWith(std::string(http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                                                std::to_string(row.status) + " "));
    EXPECT_EQ(answers[0].header("Connection"), "close");
    const nlohmann::json error = nlohmann::json::parse(answers[0].body);
    EXPECT_EQ(error.value("type", ""), "error");
    EXPECT_FALSE(error.value("message", "").empty());
    EXPECT_EQ(received.find("100 Continue"), std::string::npos);
    EXPECT_EQ(calls(), before) << "a refused request reached the reader";
    EXPECT_THAT(stopService().err, ::testing::HasSubstr(" " + std::to_string(row.status) + " "));
}

INSTANTIATE_TEST_SUITE_P(Serve, RawSecurity, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds' other side: at each of them the request is served.
TEST_F(ServeTest, HeadsAtTheBoundsAreServed) {
    startService();
    const std::string atLines = completed(headOf(63, 16), port_);
    const std::string atBytes = completed(headOf(3, 4096, true), port_, 16384);
    const std::string atLine = "GET /v1/device?" + std::string(8192 - 29, 'a') + " HTTP/1.1\r\n";
    for (const std::string& head : {atLines, atBytes}) {
        RawConnection connection(port_);
        connection.send(head);
        const std::vector<HttpResponse> answers =
            parseResponses(connection.receive(std::chrono::milliseconds(1500)));
        ASSERT_EQ(answers.size(), 1U) << head.size();
        EXPECT_EQ(answers[0].status, 200) << answers[0].body;
    }
    RawConnection connection(port_);
    connection.send(atLine + "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    const std::vector<HttpResponse> answers =
        parseResponses(connection.receive(std::chrono::milliseconds(1500)));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 404);
}

// With 100-continue, the client is told to send its body once the head passed every check.
TEST_F(ServeTest, ContinueComesOnceTheRequestIsAdmitted) {
    startService();
    RawConnection connection(port_);
    connection.send("POST /v1/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(connection.receive(std::chrono::milliseconds(500)), "HTTP/1.1 100 Continue\r\n\r\n");
    connection.send("{}");
    const std::vector<HttpResponse> answers =
        parseResponses(connection.receive(std::chrono::milliseconds(1500)));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 200);
}

// A head that comes a byte at a time is closed when its time is up, whatever it still sends.
TEST_F(ServeTest, AHeadThatTakesTooLongIsClosed) {
    startService();
    RawConnection connection(port_);
    connection.send("GET /v1/device HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    const auto began = std::chrono::steady_clock::now();
    while (!connection.closed() &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(8)) {
        connection.send("X");
        connection.receive(std::chrono::milliseconds(500));
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(connection.closed());
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LE(took, std::chrono::milliseconds(6500));
}

struct TimeCase {
    const char* name;
    // Sent when connected; {port} stands for the service's port.
    std::string bytes;
    std::chrono::milliseconds bound;
};

const TimeCase kTimeCases[] = {
    // A connection that sends nothing is kept as long as common clients keep theirs, then closed.
    {"IdleConnection", "", std::chrono::seconds(30)},
    // A body that stops coming.
    {"BodyThatStops",
     "POST /v1/read HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 10\r\n\r\n{",
     std::chrono::seconds(5)},
};

class TimeBounds : public ServeTest, public ::testing::WithParamInterface<TimeCase> {};

// Each time bound closes its connection when it is up, not before, and no sooner than a second
// after; the reader untouched.
TEST_P(TimeBounds, CloseTheConnectionWhenUp) {
    const TimeCase& row = GetParam();
    startService();
    const std::size_t before = calls();
    RawConnection connection(port_);
    connection.send(completed(row.bytes, port_));
    const auto began = std::chrono::steady_clock::now();
    std::string received;
    while (!connection.closed() &&
           std::chrono::steady_clock::now() - began < row.bound + std::chrono::seconds(3)) {
        received += connection.receive(std::chrono::milliseconds(100));
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(connection.closed());
    EXPECT_GE(took, row.bound - std::chrono::milliseconds(200));
    EXPECT_LE(took, row.bound + std::chrono::seconds(1));
    EXPECT_EQ(received, "");
    EXPECT_EQ(calls(), before);
}

// After a refusal the service reads and drops what still comes for a second, so that the answer
// is not lost to a reset, then closes, however long the client goes on sending. Its sending side
// is shut at once: the client sees the answer's end without waiting out the second.
TEST_F(ServeTest, TheLingerAfterARefusalEndsWithinASecond) {
    startService();
    RawConnection connection(port_);
    connection.send("POST /v1/read HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 4000\r\n\r\n");
    const std::vector<HttpResponse> answers =
        parseResponses(connection.receive(std::chrono::milliseconds(500)));
    EXPECT_TRUE(connection.closed()) << "no end of the answer within half the linger";
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 403);
    const auto began = std::chrono::steady_clock::now();
    while (connection.send(std::string(100, 'x')) &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_LE(took, std::chrono::milliseconds(1800));
}

INSTANTIATE_TEST_SUITE_P(Serve, TimeBounds, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The requests admitted while the reader is busy wait for a worker in a queue of 64; beyond the
// four workers and that queue, a request is answered 503 at once instead of held.
TEST_F(ServeTest, RequestsBeyondTheWorkersAndTheirQueueAreAnsweredBusy) {
    startService({}, {"--scenario", scenarioFrom("sample.json", R"({"delay_ms":200})")});
    std::vector<std::unique_ptr<RawConnection>> clients;
    const std::string read =
        "POST /v1/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    for (int i = 0; i < 4 + 64 + 3; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port_));
        clients.back()->send(read);
    }
    int busy = 0;
    for (const auto& client : clients) {
        const std::vector<HttpResponse> answers =
            parseResponses(client->receive(std::chrono::milliseconds(50)));
        busy += !answers.empty() && answers[0].status == 503 ? 1 : 0;
    }
    // The three beyond the bound, and as many as the workers had not yet taken from the queue
    // when the last came.
    EXPECT_GE(busy, 3);
    EXPECT_LE(busy, 3 + 4);
    // The reader is stopped at once, whatever waits for it.
    const auto began = std::chrono::steady_clock::now();
    const ProgramResult stopped = stopService();
    EXPECT_LE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(stopped.exitCode, 0);
}

// A port another service holds is refused, not shared with it: otherwise the two would take
// turns at the connections, and a page would meet whichever answered.
TEST_F(ServeTest, APortInUseIsRefusedAndNotShared) {
    startService();
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const ProgramResult second = run({"serve", "--listen", address});
    EXPECT_EQ(second.exitCode, 2) << second.err;
    EXPECT_EQ(second.err, "idr210: cannot listen on " + address +
                              " (another program may hold the port; --listen names another)\n");
    HttpClient client = this->client();
    const std::optional<HttpResponse> device = client.get("/v1/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
}

// localhost is both loopback addresses to a browser: the service holds both, and a program that
// holds the IPv6 one already keeps it from starting on localhost.
TEST_F(ServeTest, LocalhostHoldsBothLoopbackAddresses) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor squatter(io);
    const boost::asio::ip::tcp::endpoint six(boost::asio::ip::make_address("::1"), 0);
    boost::system::error_code error;
    squatter.open(six.protocol(), error);
    if (!error) {
        squatter.bind(six, error);
    }
    if (error) {
        GTEST_SKIP() << "this system has no IPv6 loopback";
    }
    squatter.listen();
    const int taken = squatter.local_endpoint().port();
    const ProgramResult refused = run({"serve", "--listen", "localhost:" + std::to_string(taken)});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    squatter.close();
    startService({}, {}, "localhost:0");
    for (const char* address : {"127.0.0.1", "::1"}) {
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address(address), static_cast<unsigned short>(port_)},
                       error);
        EXPECT_FALSE(error) << address << ": " << error.message();
    }
}

// When every place of the connection table is taken, the one that has waited longest without a
// complete request makes room, so that idle connections by the hundred shut nobody out.
TEST_F(ServeTest, AFullConnectionTableDropsTheLongestWaiting) {
    startService();
    // The oldest of all, but no connection waiting for a request: a listener keeps its place.
    HttpClient listener(port_);
    std::atomic<bool> ended{false};
    std::thread listening([&] {
        listener.stream(
            "/v1/events", [](const HttpResponse&) { return true; },
            [](const std::string&) { return true; });
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 128; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(idle.back()->connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    HttpClient client = this->client();
    const std::optional<HttpResponse> device = client.get("/v1/device");
    ASSERT_TRUE(device) << client.error();
    EXPECT_EQ(device->status, 200);
    idle.front()->receive(std::chrono::milliseconds(500));
    EXPECT_TRUE(idle.front()->closed()) << "the oldest idle connection was kept";
    idle.back()->receive(std::chrono::milliseconds(100));
    EXPECT_FALSE(idle.back()->closed()) << "a newer idle connection was dropped first";
    EXPECT_FALSE(ended) << "the listener was dropped";
    // The table still holds the others: one more connection makes the next oldest room.
    RawConnection another(port_);
    idle[1]->receive(std::chrono::milliseconds(500));
    EXPECT_TRUE(idle[1]->closed()) << "the table lost count of its connections";
    const ProgramResult stopped = stopService();
    listening.join();
    EXPECT_THAT(stopped.err, ::testing::HasSubstr("GET /v1/events 200 -"));
}

// Connections that come and go leave the table: the hundreds a day brings shut nobody out.
TEST_F(ServeTest, ConnectionsThatWentLeaveTheirPlaces) {
    startService();
    for (int i = 0; i < 300; ++i) {
        HttpClient client(port_);
        const std::optional<HttpResponse> device = client.get("/v1/device");
        ASSERT_TRUE(device) << i << ": " << client.error();
        ASSERT_EQ(device->status, 200) << i;
    }
}

struct StartCase {
    const char* name;
    std::vector<std::string> options;
    // A token file of these permissions, named by {token}.
    std::filesystem::perms tokenPermissions;
    const char* message;
};

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// What the refusal of a token file others may read names: on Windows the account its access
// list lets in.
#if defined(_WIN32)
constexpr const char* kGroupMayRead = "Users beside its owner";
constexpr const char* kOthersMayRead = "Everyone beside its owner";
#else
constexpr const char* kGroupMayRead = "group or others";
constexpr const char* kOthersMayRead = "group or others";
#endif

const StartCase kStartCases[] = {
    {"AnyAddress", {"--listen", "0.0.0.0:21021"}, kOwnerOnly, "'0.0.0.0:21021' is not one"},
    {"AnyIpv6Address", {"--listen", "[::]:21021"}, kOwnerOnly, "'[::]:21021' is not one"},
    {"LanAddress", {"--listen", "192.168.1.20:21021"}, kOwnerOnly, "is not one"},
    {"HostName", {"--listen", "desk.example:21021"}, kOwnerOnly, "is not one"},
    {"PortTooLarge", {"--listen", "127.0.0.1:65536"}, kOwnerOnly, "is not one"},
    {"PortNoNumber", {"--listen", "127.0.0.1:http"}, kOwnerOnly, "is not one"},
    {"AnyOrigin", {"--allow-origin", "*"}, kOwnerOnly, "'*' is not one"},
    {"NullOrigin", {"--allow-origin", "null"}, kOwnerOnly, "'null' is not one"},
    {"OriginWithAPath", {"--allow-origin", "http://desk.example/page"}, kOwnerOnly, "is not one"},
    {"TokenFileReadableByOthers",
     {"--token-file", "{token}"},
     kOwnerOnly | std::filesystem::perms::others_read,
     kOthersMayRead},
    {"TokenFileReadableByTheGroup",
     {"--token-file", "{token}"},
     kOwnerOnly | std::filesystem::perms::group_read,
     kGroupMayRead},
    {"TokenFileMissing", {"--token-file", "missing"}, kOwnerOnly, "names no regular file"},
};

class StartRefused : public ServeTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartRefused, WithExitCode2BeforeTheModuleLoads) {
    const StartCase& row = GetParam();
    if (runsUnderWine() && row.tokenPermissions != kOwnerOnly &&
        (row.tokenPermissions & std::filesystem::perms::others_all) ==
            std::filesystem::perms::none) {
        GTEST_SKIP() << "Wine keeps a file's access list as its Unix mode, whose group bits it "
                        "shows as no entry at all: the Users' read cannot reach the program";
    }
    const std::filesystem::path tokenFile = root_ / "token";
    writeTokenFile(tokenFile, kToken, row.tokenPermissions);
    std::vector<std::string> arguments{"serve"};
    for (const std::string& option : row.options) {
        arguments.push_back(option == "{token}" ? tokenFile.string() : option);
    }
    const ProgramResult result = runJournaled(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("idr210: "));
    EXPECT_THAT(result.err, ::testing::HasSubstr(row.message));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_THAT(journal(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Serve, StartRefused, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

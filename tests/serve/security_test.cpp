// Requests the service refuses before it touches the reader, beside the ones it lets through.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include "tests/serve/serve_fixture.h"

namespace {

constexpr const char* kToken = "k3y-0f-th3-d3sk";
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
    // A body of this many bytes instead of none.
    std::size_t bodySize = 0;
    // The body sent in chunks, without a Content-Length.
    bool chunked = false;
};

const std::vector<std::string> kAllowDesk{"--allow-origin", kDeskOrigin};
const std::vector<std::string> kWithToken{"--token-file", "{token}"};

const SecurityCase kSecurityCases[] = {
    // Host: the listening address, or localhost, with the listening port.
    {"HostNamesTheAddress", "POST", "/v1/read", {"Host: 127.0.0.1:{port}"}, {}, 200, ""},
    {"HostNamesLocalhost", "POST", "/v1/read", {"Host: localhost:{port}"}, {}, 200, ""},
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
    {"OwnOriginByLocalhost", "POST", "/v1/read", {"Origin: http://localhost:{port}"}, {}, 200, ""},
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
     {"Authorization: Bearer k3y-0f-th3-d3sk"},
     kWithToken,
     200,
     ""},
    {"TokenMissing", "POST", "/v1/read", {}, kWithToken, 401, ""},
    {"TokenWrong",
     "POST",
     "/v1/read",
     {"Authorization: Bearer k3y-0f-th3-d3sK"},
     kWithToken,
     401,
     ""},
    {"TokenCutShort",
     "POST",
     "/v1/read",
     {"Authorization: Bearer k3y-0f-th3-d3s"},
     kWithToken,
     401,
     ""},
    {"TokenWithoutBearer",
     "POST",
     "/v1/read",
     {"Authorization: k3y-0f-th3-d3sk"},
     kWithToken,
     401,
     ""},
    {"TokenForABeep", "POST", "/v1/beep", {}, kWithToken, 401, ""},
    {"TokenForAnUnknownPath", "GET", "/v1/nothing", {}, kWithToken, 401, ""},
    // Sizes.
    {"OneHeaderTooLong", "POST", "/v1/read", {"X-Padding: " + std::string(9000, 'a')}, {}, 400, ""},
    {"HeadersTooLargeTogether",
     "POST",
     "/v1/read",
     {"X-Padding-1: " + std::string(6000, 'a'), "X-Padding-2: " + std::string(6000, 'b'),
      "X-Padding-3: " + std::string(6000, 'c')},
     {},
     431,
     ""},
    {"BodyTooLarge", "POST", "/v1/read", {}, {}, 413, "", 5000},
    {"BodyInChunks", "POST", "/v1/read", {}, {}, 411, "", 5000, true},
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
    startService(options);
    httplib::Headers headers;
    for (const std::string& header : row.headers) {
        const std::string::size_type colon = header.find(": ");
        headers.emplace(header.substr(0, colon), withPort(header.substr(colon + 2)));
    }
    httplib::Client client = this->client();
    const std::size_t before = calls();
    const std::string body(row.bodySize, '{');
    const std::string method = row.method;
    const httplib::ContentProviderWithoutLength inChunks = [&](std::size_t offset,
                                                               httplib::DataSink& sink) {
        if (offset < body.size()) {
            return sink.write(body.data() + offset,
                              std::min<std::size_t>(1024, body.size() - offset));
        }
        sink.done();
        return true;
    };
    httplib::Result result = method == "GET"       ? client.Get(row.path, headers)
                             : method == "OPTIONS" ? client.Options(row.path, headers)
                             : row.chunked
                                 ? client.Post(row.path, headers, inChunks, "application/json")
                                 : client.Post(row.path, headers, body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, row.status) << result->body;
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), row.allowOrigin);
    // The page answered follows the browser's language too.
    const bool page = std::string(row.path) == "/" && row.status == 200;
    EXPECT_EQ(result->get_header_value("Vary"), page ? "Origin, Accept-Language" : "Origin");
    for (const char* common : {"Vary", "Cache-Control", "X-Content-Type-Options"}) {
        EXPECT_EQ(result->get_header_value_count(common), 1u) << common;
    }
    if (row.status == 204) {
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Methods"), "POST");
    }
    if (row.status >= 400) {
        EXPECT_EQ(result->get_header_value("Content-Type"), kJsonType);
        EXPECT_EQ(nlohmann::json::parse(result->body).value("type", ""), "error");
        EXPECT_EQ(calls(), before) << "a refused request reached the reader";
    } else if (row.status == 200 && std::string(row.path) == "/v1/read") {
        EXPECT_GT(calls(), before) << "the read made no call";
    }
    const ProgramResult stopped = stopService();
    EXPECT_THAT(stopped.err, ::testing::Not(::testing::HasSubstr(kToken)));
}

INSTANTIATE_TEST_SUITE_P(Serve, Security, ::testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port another service holds is refused, not shared with it: otherwise the two would take
// turns at the connections, and a page would meet whichever answered.
TEST_F(ServeTest, APortInUseIsRefusedAndNotShared) {
    startService();
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const ProgramResult second = run({"serve", "--listen", address});
    EXPECT_EQ(second.exitCode, 2) << second.err;
    EXPECT_EQ(second.err, "idr210: cannot listen on " + address +
                              " (another program may hold the port; --listen names another)\n");
    httplib::Client client = this->client();
    const httplib::Result device = client.Get("/v1/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
}

#if !defined(_WIN32)
// Connections beyond the workers and those queued for them wait to be accepted, in the system's
// backlog, rather than each taking one of the service's descriptors: idle ones that a program
// opens by the thousand would otherwise leave the module none for a portrait. (Windows refuses a
// connection beyond a full backlog instead of letting it wait.)
TEST_F(ServeTest, ConnectionsBeyondTheWorkersAndTheirQueueWaitToBeAccepted) {
    startService();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // One after the other, each with a request begun and left unfinished, which keeps a worker
    // for the 5 s of a read; until one waits longer than the system takes to send a lost
    // connection's first packet again.
    const std::string begun = "GET /v1/device HTTP/1.1\r\n";
    std::vector<int> sockets;
    int connected = 0;
    for (int i = 0; i < 200 && connected == i; ++i) {
        sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(sockets.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pollfd writable{sockets.back(), POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&writable, 1, 1200) == 1 &&
            getsockopt(sockets.back(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            ++connected;
            send(sockets.back(), begun.data(), begun.size(), MSG_NOSIGNAL);
        }
    }
    // The 24 served at once, the 64 queued for them, and the few the system's backlog holds.
    EXPECT_LE(connected, 24 + 64 + 16);
    for (const int socket : sockets) {
        close(socket);
    }
    httplib::Client client = this->client();
    const httplib::Result device = client.Get("/v1/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
}
#endif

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

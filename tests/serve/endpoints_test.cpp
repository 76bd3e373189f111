// Every path of the service with what it answers: status, content type, the object and its texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

struct EndpointCase {
    const char* name;
    // A scenario of sdk/simulator/scenarios; null for the simulator's built-in sample card.
    const char* scenario;
    const char* method;
    const char* path;
    const char* body;
    int status;
    // The answer's "type"; null for an answer without a body.
    const char* type;
    // For an error, its code; for a card, the value of `key`.
    int code;
    const char* key;
    const char* value;
};

const EndpointCase kEndpointCases[] = {
    {"Device", nullptr, "GET", "/v1/device", nullptr, 200, "device", 0, "sam_id",
     "05.01-20150101-0012345678-1234567890"},
    {"ReadsTheIdentityCardByDefault", nullptr, "POST", "/v1/read", "", 200, "identity", 0, "name",
     "\xE5\xBC\xA0\xE4\xBC\x9F"},  // 张伟
    {"ReadsTheIdentityCardNamed", nullptr, "POST", "/v1/read", R"({"type":"identity"})", 200,
     "identity", 0, "id_number", "110105199003071239"},
    {"ReadsAnIcCard", nullptr, "POST", "/v1/read", R"({"type":"ic"})", 200, "ic", 0, "card_number",
     "0305419896"},
    {"Uid", nullptr, "GET", "/v1/uid", nullptr, 200, "uid", 0, nullptr, nullptr},
    {"Beeps", nullptr, "POST", "/v1/beep", "", 204, nullptr, 0, nullptr, nullptr},
    {"BeepsAsLongAsAsked", nullptr, "POST", "/v1/beep", R"({"duration":50})", 204, nullptr, 0,
     nullptr, nullptr},
    {"NoCardToRead", "no_card.json", "POST", "/v1/read", "", 409, "error", 6, nullptr, nullptr},
    {"NoCardForAUid", "no_card.json", "GET", "/v1/uid", nullptr, 409, "error", 6, nullptr, nullptr},
    {"UnknownCardType", nullptr, "POST", "/v1/read", R"({"type":"passport"})", 400, "error", 2,
     nullptr, nullptr},
    {"BodyNotJson", nullptr, "POST", "/v1/read", "identity", 400, "error", 2, nullptr, nullptr},
    {"BodyNotAnObject", nullptr, "POST", "/v1/read", "[1]", 400, "error", 2, nullptr, nullptr},
    {"BodyWithAnUnknownKey", nullptr, "POST", "/v1/read", R"({"kind":"ic"})", 400, "error", 2,
     nullptr, nullptr},
    {"BeepTooLong", nullptr, "POST", "/v1/beep", R"({"duration":10001})", 400, "error", 2, nullptr,
     nullptr},
    {"BeepOfNoLength", nullptr, "POST", "/v1/beep", R"({"duration":0})", 400, "error", 2, nullptr,
     nullptr},
    {"BeepOfNoNumber", nullptr, "POST", "/v1/beep", R"({"duration":"long"})", 400, "error", 2,
     nullptr, nullptr},
    {"UnknownPath", nullptr, "GET", "/v1/files", nullptr, 404, "error", 2, nullptr, nullptr},
    {"NoPortraitFile", nullptr, "GET", "/img/P110105199003071239.bmp", nullptr, 404, "error", 2,
     nullptr, nullptr},
    {"NoFolderListing", nullptr, "GET", "/img/", nullptr, 404, "error", 2, nullptr, nullptr},
    {"ReadIsAPost", nullptr, "GET", "/v1/read", nullptr, 405, "error", 2, nullptr, nullptr},
    {"BeepIsAPost", nullptr, "GET", "/v1/beep", nullptr, 405, "error", 2, nullptr, nullptr},
    {"DeviceIsAGet", nullptr, "POST", "/v1/device", "", 405, "error", 2, nullptr, nullptr},
    {"UidIsAGet", nullptr, "DELETE", "/v1/uid", nullptr, 405, "error", 2, nullptr, nullptr},
};

class Endpoints : public ServeTest, public ::testing::WithParamInterface<EndpointCase> {};

std::optional<HttpResponse> send(HttpClient& client, const EndpointCase& row) {
    const std::string method = row.method;
    const std::string body = row.body != nullptr ? row.body : "";
    if (method == "POST") {
        return client.post(row.path, body, {{"Content-Type", "application/json"}});
    }
    return client.request(method, row.path);
}

TEST_P(Endpoints, AnswerAsListed) {
    const EndpointCase& row = GetParam();
    std::vector<std::string> global;
    if (row.scenario != nullptr) {
        global = {"--scenario", scenarioFrom(row.scenario)};
    }
    startService({}, global);
    HttpClient client = this->client();
    const std::optional<HttpResponse> result = send(client, row);
    ASSERT_TRUE(result) << client.error();
    EXPECT_EQ(result->status, row.status) << result->body;
    EXPECT_EQ(result->header("Cache-Control"), "no-store");
    if (row.type == nullptr) {
        EXPECT_EQ(result->body, "");
        return;
    }
    EXPECT_EQ(result->header("Content-Type"), kJsonType);
    const nlohmann::json answer = nlohmann::json::parse(result->body);
    EXPECT_EQ(answer.value("type", ""), row.type) << result->body;
    if (row.code != 0) {
        EXPECT_EQ(answer.value("code", 0), row.code) << result->body;
        EXPECT_FALSE(answer.value("message", "").empty());
    }
    if (row.key != nullptr) {
        EXPECT_EQ(answer.value(row.key, ""), row.value) << result->body;
    }
    EXPECT_EQ(schemaProblems({result->body}), "");
}

INSTANTIATE_TEST_SUITE_P(Serve, Endpoints, ::testing::ValuesIn(kEndpointCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServeTest, ReadGivesThePortraitAsTheBitmapTheReaderSaved) {
    startService({"--keep-portraits"});
    HttpClient client = this->client();
    const std::optional<HttpResponse> result = client.post("/v1/read", "");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const nlohmann::json card = nlohmann::json::parse(result->body);
    const std::string bitmap = readFile(work_ / "img" / kSamplePortrait);
    ASSERT_FALSE(bitmap.empty());
    EXPECT_EQ(
        card.value("portrait", ""), "data:image/bmp;base64," + [&] {
            // The saved bitmap encoded independently of the service, three bytes at a time.
            static const char alphabet[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string text;
            for (std::size_t i = 0; i < bitmap.size(); i += 3) {
                unsigned group = 0;
                for (std::size_t j = 0; j < 3; ++j) {
                    group =
                        group << 8 |
                        (i + j < bitmap.size() ? static_cast<unsigned char>(bitmap[i + j]) : 0U);
                }
                const std::size_t kept = std::min<std::size_t>(bitmap.size() - i, 3) + 1;
                for (std::size_t k = 0; k < 4; ++k) {
                    text += k < kept ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
                }
            }
            return text;
        }());
    EXPECT_EQ(card.value("portrait_saved", false), true);
}

struct NoPortraitCase {
    const char* name;
    // Written to dev/device.ini, the device's folder, when not null.
    const char* deviceIni;
    // A patch of the sample scenario, when not null.
    const char* scenario;
    // The answer's portrait_saved beside its null portrait.
    nlohmann::json saved;
};

// An answer without a portrait is the card all the same, as `read --json` gives it, its portrait
// null: a device that reads identity cards without their portrait names none, and a portrait the
// reader did not write is not saved.
const NoPortraitCase kNoPortraitCases[] = {
    {"NoneRead", "[common]\nsimple-read-enabled=1\n", nullptr, nullptr},
    {"NoneSaved", nullptr, R"({"card": {"portrait": "none"}})", false},
};

class NoPortrait : public ServeTest, public ::testing::WithParamInterface<NoPortraitCase> {};

TEST_P(NoPortrait, TheReadGivesTheWholeCard) {
    const NoPortraitCase& row = GetParam();
    std::vector<std::string> global{"--device-dir", "dev"};
    std::filesystem::create_directories(work_ / "dev");
    if (row.deviceIni != nullptr) {
        writeFile("dev/device.ini", row.deviceIni);
    }
    if (row.scenario != nullptr) {
        global.insert(global.end(), {"--scenario", scenarioFrom("sample.json", row.scenario)});
    }
    std::vector<std::string> read = global;
    read.insert(read.end(), {"--json", "read"});
    const std::vector<nlohmann::json> objects = jsonLines(run(read).out);
    ASSERT_FALSE(objects.empty());
    nlohmann::json expected = objects[0];
    ASSERT_EQ(expected.value("type", ""), "identity");
    expected["portrait"] = nullptr;
    expected["portrait_saved"] = row.saved;
    startService({}, global);
    HttpClient client = this->client();
    const std::optional<HttpResponse> result = client.post("/v1/read");
    ASSERT_TRUE(result) << client.error();
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->header("Content-Type"), kJsonType);
    EXPECT_EQ(nlohmann::json::parse(result->body, nullptr, false), expected) << result->body;
    EXPECT_EQ(schemaProblems({result->body}), "");
}

INSTANTIATE_TEST_SUITE_P(Serve, NoPortrait, ::testing::ValuesIn(kNoPortraitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests written in one send are each answered, in order; a POST without Content-Length (curl
// -X POST) has an empty body, which reads the identity card.
TEST_F(ServeTest, PipelinedRequestsAreAnsweredInOrder) {
    startService();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    RawConnection connection(port_);
    connection.send("GET /v1/device HTTP/1.1\r\n" + host + "\r\n" + "POST /v1/read HTTP/1.1\r\n" +
                    host + "\r\n" + "POST /v1/read HTTP/1.1\r\n" + host +
                    "Content-Length: 13\r\n\r\n{\"type\":\"ic\"}" + "GET /v1/uid HTTP/1.1\r\n" +
                    host + "Connection: close\r\n\r\n");
    std::string received;
    while (!connection.closed()) {
        const std::string more = connection.receive(std::chrono::seconds(5));
        if (more.empty() && !connection.closed()) {
            break;
        }
        received += more;
    }
    const std::vector<HttpResponse> answers = parseResponses(received);
    ASSERT_EQ(answers.size(), 4U) << received.substr(0, 2000);
    const char* types[] = {"device", "identity", "ic", "uid"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(answers[i].status, 200) << i;
        EXPECT_EQ(nlohmann::json::parse(answers[i].body).value("type", ""), types[i]) << i;
    }
    EXPECT_EQ(answers[2].header("Keep-Alive"), "timeout=30");
    EXPECT_EQ(answers[3].header("Connection"), "close");
}

// A connection carries 1000 requests; the last of them says so, and the client goes on with
// another.
TEST_F(ServeTest, AConnectionCarriesAThousandRequests) {
    startService();
    HttpClient client = this->client();
    for (int i = 1; i <= 1000; ++i) {
        const std::optional<HttpResponse> answer = client.options("/v1/read");
        ASSERT_TRUE(answer) << i;
        ASSERT_EQ(answer->header("Connection"), i == 1000 ? "close" : "") << i;
    }
    EXPECT_EQ(client.connections(), 1);
    ASSERT_TRUE(client.get("/v1/device"));
    EXPECT_EQ(client.connections(), 2);
}

// The service needs the visitor's portrait only for its answer: once encoded, the file is gone,
// from a read and from an event alike, unless --keep-portraits keeps it.
TEST_F(ServeTest, ThePortraitFileIsRemovedOnceItsAnswerCarriesIt) {
    startService();
    HttpClient client = this->client();
    const std::optional<HttpResponse> read = client.post("/v1/read");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200);
    EXPECT_THAT(nlohmann::json::parse(read->body).value("portrait", ""),
                ::testing::StartsWith("data:image/bmp;base64,Qk"));
    EXPECT_THAT(portraits(), ::testing::IsEmpty());
    std::string event;
    client.stream(
        "/v1/events", [](const HttpResponse&) { return true; },
        [&](const std::string& data) {
            event += data;
            return event.find("\n\n") == std::string::npos;
        });
    EXPECT_THAT(event, ::testing::HasSubstr("\"portrait\":\"data:image/bmp;base64,Qk"));
    EXPECT_THAT(portraits(), ::testing::IsEmpty());
}

// The registration page: the form, the read button and the portrait, all within the page.
TEST_F(ServeTest, ThePageIsBuiltInAndNeedsNothingFromElsewhere) {
    startService();
    HttpClient client = this->client();
    const std::optional<HttpResponse> result = client.get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(result->header("Content-Security-Policy"),
                ::testing::AllOf(::testing::HasSubstr("default-src 'none'"),
                                 ::testing::HasSubstr("connect-src 'self'"),
                                 ::testing::HasSubstr("frame-ancestors 'none'")));
    for (const char* part : {"<form", "id=\"name\"", "id=\"id_number\"", "id=\"portrait\"",
                             "id=\"read\"", "/v1/events", "/v1/read"}) {
        EXPECT_THAT(result->body, ::testing::HasSubstr(part));
    }
    for (const char* elsewhere : {"http:", "https:", "//", "src=\"", "<link", "@import"}) {
        EXPECT_THAT(result->body, ::testing::Not(::testing::HasSubstr(elsewhere))) << elsewhere;
    }
    EXPECT_THAT(journal(),
                ::testing::Not(::testing::Contains(::testing::HasSubstr("Authenticate"))));
}

TEST_F(ServeTest, TheDeviceNameComesAsUtf8) {
    startService();
    HttpClient client = this->client();
    const std::optional<HttpResponse> result = client.get("/v1/device");
    ASSERT_TRUE(result);
    EXPECT_EQ(nlohmann::json::parse(result->body).value("hardware_name", ""), kHardwareName);
}

TEST_F(ServeTest, BeepSoundsTheReaderForTheGivenLength) {
    startService();
    HttpClient client = this->client();
    const std::size_t before = calls();
    const std::optional<HttpResponse> result = client.post("/v1/beep", R"({"duration":50})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 204);
    const std::vector<std::string> journal = this->journal();
    const std::vector<std::string> made(journal.begin() + static_cast<std::ptrdiff_t>(before),
                                        journal.end());
    EXPECT_THAT(made, ::testing::Contains(::testing::HasSubstr("50)")));
    EXPECT_THAT(made, ::testing::Contains(::testing::HasSubstr("Beep")));
}

// One line per request: method, path, status, origin, and nothing of the card.
TEST_F(ServeTest, TheAccessLogNamesTheRequestAndNothingOfTheCard) {
    startService();
    HttpClient client = this->client();
    ASSERT_TRUE(client.post("/v1/read"));
    ASSERT_TRUE(client.get("/v1/uid", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}));
    const ProgramResult result = stopService();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.err, ::testing::HasSubstr("idr210: POST /v1/read 200 -\n"));
    EXPECT_THAT(result.err, ::testing::HasSubstr("idr210: GET /v1/uid 200 http://127.0.0.1:" +
                                                 std::to_string(port_) + "\n"));
    for (const char* personal : {"110105199003071239", "\xE5\xBC\xA0\xE4\xBC\x9F",  // 张伟
                                 "0305419896", "P110105199003071239"}) {
        EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr(personal)));
    }
}

#if !defined(_WIN32)
// Node's fetch keeps a connection as long as the service's Keep-Alive says, less a second: long
// enough that it reuses its connections across pauses, and never sends on one being closed. (It
// opens a second one for a request that follows an answer before the first is back in its pool.)
TEST_F(ServeTest, NodesFetchReusesItsConnectionsAcrossPauses) {
    startService();
    const std::string command = std::string(NODE_EXECUTABLE) + " " + NODE_FETCH_SCRIPT +
                                " http://127.0.0.1:" + std::to_string(port_);
    std::FILE* node = popen(command.c_str(), "r");
    ASSERT_NE(node, nullptr);
    std::string printed;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, node) != nullptr) {
        printed += buffer;
    }
    ASSERT_EQ(pclose(node), 0) << printed;
    const nlohmann::json outcome = nlohmann::json::parse(printed);
    EXPECT_EQ(outcome["failures"], nlohmann::json::array()) << printed;
    EXPECT_LE(outcome["connections"].get<int>(), 2) << printed;
}
#endif

TEST_F(ServeTest, StopsOnSigtermAndStopsTheDevice) {
    startService();
    const ProgramResult result = stopService();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(journal(), ::testing::Contains(::testing::HasSubstr("CloseComm")));
}

// A stop while a read is under way: the read finishes and its answer goes out whole, a request
// that waits for the reader is told the service stops, and then both connections close.
TEST_F(ServeTest, AStopAnswersTheReadUnderWayAndTheOneWaiting) {
    startService({}, {"--scenario", scenarioFrom("sample.json", R"({"delay_ms":300})")});
    const std::string read =
        "POST /v1/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    RawConnection underWay(port_);
    underWay.send(read);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawConnection waiting(port_);
    waiting.send(read);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ProgramResult result = stopService();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string readBytes = underWay.receive(std::chrono::seconds(2));
    const std::vector<HttpResponse> readAnswers = parseResponses(readBytes);
    EXPECT_TRUE(underWay.closed());
    ASSERT_EQ(readAnswers.size(), 1U) << readBytes.size() << " bytes: " << readBytes.substr(0, 200);
    EXPECT_EQ(readAnswers[0].status, 200);
    EXPECT_EQ(nlohmann::json::parse(readAnswers[0].body).value("type", ""), "identity");
    const std::vector<HttpResponse> waitAnswers =
        parseResponses(waiting.receive(std::chrono::seconds(2)));
    EXPECT_TRUE(waiting.closed());
    ASSERT_EQ(waitAnswers.size(), 1U);
    EXPECT_EQ(waitAnswers[0].status, 503);
    EXPECT_EQ(nlohmann::json::parse(waitAnswers[0].body).value("message", ""),
              "the service is stopping");
}

}  // namespace

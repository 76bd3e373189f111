// /v1/events while the reader goes and comes back: the page is told both, and the cards before
// and after, on the one stream it opened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/serve/serve_fixture.h"

namespace {

using ReaderEvents = ServeTest;

// The events of one stream, read until `count` have come, the stream ends or it stays silent
// for longer than the client's timeout.
std::vector<nlohmann::json> firstEvents(HttpClient& client, std::size_t count) {
    std::string received;
    std::vector<nlohmann::json> events;
    client.stream(
        "/v1/events", [](const HttpResponse& response) { return response.status == 200; },
        [&](const std::string& data) {
            received += data;
            std::string::size_type end;
            while ((end = received.find("\n\n")) != std::string::npos) {
                const std::string event = received.substr(0, end);
                received.erase(0, end + 2);
                if (event.rfind("data: ", 0) == 0) {
                    events.push_back(nlohmann::json::parse(event.substr(6)));
                }
            }
            return events.size() < count;
        });
    return events;
}

// A desk's day: a card, the reader unplugged and back, another card; the listener stays.
TEST_F(ReaderEvents, TheReaderLostAndBackBetweenTwoCards) {
    startService({}, {"--scenario", std::string(SCENARIO_DIR) + "/unplugged.json"});
    // Shorter than the stream's keep-alive, longer than its three seconds without the reader.
    HttpClient client(port_, std::chrono::seconds(10));
    const std::vector<nlohmann::json> events = firstEvents(client, 5);
    std::vector<std::string> said;
    std::vector<std::string> lines;
    for (const nlohmann::json& event : events) {
        said.push_back(event.value("type", "") == "identity" ? event.value("id_number", "?")
                                                             : event.value("type", "?"));
        lines.push_back(event.dump());
    }
    EXPECT_EQ(said, (std::vector<std::string>{"110105199003071239", "reader_lost", "reader_back",
                                              "card_removed", "31011519851120024X"}));
    EXPECT_EQ(schemaProblems(lines), "");
}

}  // namespace

// /v1/events: one poller for every page that listens, each placement read once and sent to each.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

// One page's event stream, read on a thread of its own until stopped.
class Listener {
public:
    explicit Listener(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this] {
            const httplib::Result result = client_.Get(
                "/v1/events",
                [this](const httplib::Response& response) {
                    const std::lock_guard<std::mutex> hold(lock_);
                    status_ = response.status;
                    return true;
                },
                [this](const char* data, std::size_t length) {
                    const std::lock_guard<std::mutex> hold(lock_);
                    received_.append(data, length);
                    return true;
                });
            const std::lock_guard<std::mutex> hold(lock_);
            if (result && result->status != 200) {
                received_ = result->body;
            }
            ended_ = true;
        });
    }
    ~Listener() {
        stop();
        thread_.join();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Each "data:" line's object received so far.
    std::vector<nlohmann::json> events() const {
        const std::lock_guard<std::mutex> hold(lock_);
        std::vector<nlohmann::json> found;
        std::string::size_type at = 0;
        while ((at = received_.find("data: ", at)) != std::string::npos) {
            const std::string::size_type end = received_.find("\n\n", at);
            if (end == std::string::npos) {
                break;
            }
            found.push_back(nlohmann::json::parse(received_.substr(at + 6, end - at - 6)));
            at = end;
        }
        return found;
    }
    bool ended() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return ended_;
    }
    // The status the stream began with; 0 until its headers came.
    int status() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return status_;
    }
    std::string received() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // Ends the stream from this side; under Wine the reading thread notices only when the next
    // bytes come or the service ends.
    void stop() { client_.stop(); }

private:
    httplib::Client client_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::string received_;
    int status_ = 0;
    bool ended_ = false;
};

// A page that hangs: its request sent on a socket with a small receive buffer, and nothing read
// until drain().
class StalledListener {
public:
    explicit StalledListener(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int size = 4096;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                   sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        const std::string request =
            "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        EXPECT_EQ(connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(send(socket_, request.data(), static_cast<int>(request.size()), 0),
                  static_cast<int>(request.size()));
    }
    ~StalledListener() {
#if defined(_WIN32)
        closesocket(socket_);
#else
        close(socket_);
#endif
    }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // Reads what came and comes, until the service ends the stream or `within` has passed;
    // answers whether it ended.
    bool drain(std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval wait{0, 100000};
            if (select(static_cast<int>(socket_ + 1), &readable, nullptr, nullptr, &wait) <= 0) {
                continue;
            }
            const auto got = recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return true;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }
    // The events received: each is one chunk that begins so.
    std::size_t events() const {
        std::size_t count = 0;
        for (auto at = received_.find("data: {"); at != std::string::npos;
             at = received_.find("data: {", at + 1)) {
            ++count;
        }
        return count;
    }

private:
    socket_t socket_;
    std::string received_;
};

std::size_t countOf(const std::vector<std::string>& calls, const std::string& name) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
        return c.find(name) != std::string::npos;
    }));
}

class Events : public ServeTest {
protected:
    // Every listener stopped before the service, whose end ends their streams at once, then
    // dropped.
    void TearDown() override {
        for (const auto& listener : listeners_) {
            listener->stop();
        }
        ServeTest::TearDown();
        listeners_.clear();
    }

    // A new listener of the running service, kept until the test ends.
    Listener& listen() {
        listeners_.push_back(std::make_unique<Listener>(port_));
        return *listeners_.back();
    }

    // watch.json's two placements (张伟, then 李娜) after a longer empty start, so that every
    // listener is there before the first.
    std::string twoPlacements() const {
        nlohmann::json scenario =
            nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "watch.json"));
        scenario["timeline"][0]["polls"] = 8;
        return writeScenario(scenario);
    }

    // `count` placements of one card, each for one poll, after the same empty start.
    std::string placements(int count) const {
        nlohmann::json scenario =
            nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "watch.json"));
        const nlohmann::json card = scenario["timeline"][1]["card"];
        nlohmann::json timeline = nlohmann::json::array({{{"card", nullptr}, {"polls", 8}}});
        for (int i = 0; i < count; ++i) {
            timeline.push_back({{"card", card}, {"polls", 1}});
            timeline.push_back({{"card", nullptr}, {"polls", 1}});
        }
        scenario["timeline"] = timeline;
        return writeScenario(scenario);
    }

    // Waits until each listener has `count` events, or `within` has passed.
    static void awaitEvents(const std::vector<Listener*>& listeners, std::size_t count,
                            std::chrono::seconds within = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline &&
               std::any_of(listeners.begin(), listeners.end(), [&](const auto& listener) {
                   return listener->events().size() < count;
               })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::unique_ptr<Listener>> listeners_;
};

TEST_F(Events, EveryListenerGetsEachPlacementOnceAndTheReaderReadsItOnce) {
    startService({}, {"--scenario", twoPlacements()});
    std::vector<Listener*> listeners;
    for (int i = 0; i < 5; ++i) {
        listeners.push_back(&listen());
    }
    awaitEvents(listeners, 4);
    // Two more polls' time, for an event that should not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (const auto& listener : listeners) {
        const std::vector<nlohmann::json> events = listener->events();
        ASSERT_EQ(events.size(), 4U) << listener->received();
        EXPECT_EQ(events[0].value("name", ""), "\xE5\xBC\xA0\xE4\xBC\x9F");  // 张伟
        EXPECT_EQ(events[1], nlohmann::json({{"type", "card_removed"}}));
        EXPECT_EQ(events[2].value("name", ""), "\xE6\x9D\x8E\xE5\xA8\x9C");  // 李娜
        EXPECT_EQ(events[3], nlohmann::json({{"type", "card_removed"}}));
        for (const std::size_t card : {0U, 2U}) {
            EXPECT_THAT(events[card].value("portrait", ""),
                        ::testing::StartsWith("data:image/bmp;base64,Qk"));
            EXPECT_EQ(events[card].value("portrait_saved", false), true);
        }
        std::vector<std::string> lines;
        for (const nlohmann::json& event : events) {
            lines.push_back(event.dump());
        }
        EXPECT_EQ(schemaProblems(lines), "");
    }
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "ReadBaseMsgPhoto("), 2U);
    EXPECT_EQ(countOf(calls, "Routon_BeepLED("), 2U);
}

// Uncompressed, as a browser that accepts gzip and brotli gets it, so each event arrives when sent.
TEST_F(Events, TheStreamIsServerSentEventsUncompressed) {
    startService({}, {"--scenario", twoPlacements()});
    httplib::Client client = this->client();
    client.set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}});
    std::string type;
    const httplib::Result result = client.Get(
        "/v1/events",
        [&](const httplib::Response& response) {
            type = response.get_header_value("Content-Type");
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.get_header_value("Cache-Control"), "no-store");
            EXPECT_EQ(response.get_header_value("Content-Encoding"), "");
            return false;
        },
        [](const char*, std::size_t) { return true; });
    EXPECT_EQ(type, "text/event-stream");
}

TEST_F(Events, NobodyListeningMeansNoPoll) {
    startService({}, {"--scenario", twoPlacements()});
    const std::size_t before = calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(calls(), before);
}

TEST_F(Events, ListenersBeyondTheBoundAreRefused) {
    startService({}, {"--scenario", scenarioFrom("no_card.json")});
    std::vector<Listener*> listeners;
    for (int i = 0; i < 8; ++i) {
        listeners.push_back(&listen());
    }
    // Each of the eight listens once its stream began.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(listeners.begin(), listeners.end(),
                       [](const auto& listener) { return listener->status() == 0; })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& listener : listeners) {
        ASSERT_EQ(listener->status(), 200);
    }
    httplib::Client client = this->client();
    const httplib::Result refused = client.Get("/v1/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Content-Type"), kJsonType);
    EXPECT_EQ(nlohmann::json::parse(refused->body).value("type", ""), "error");
    for (const auto& listener : listeners) {
        EXPECT_FALSE(listener->ended());
    }
    // Requests still get through beside the listeners.
    const httplib::Result device = client.Get("/v1/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
}

// A page that goes (its tab closed, or reloaded) frees its place within a moment, not at the next
// event or keep-alive comment up to 15 s later: a desk that reloads its page eight times in a row
// is not refused the stream.
TEST_F(Events, AListenerThatGoesFreesItsPlaceAtOnce) {
    startService({}, {"--scenario", scenarioFrom("no_card.json")});
    std::vector<Listener*> gone;
    for (int i = 0; i < 8; ++i) {
        gone.push_back(&listen());
    }
    const auto began = [](Listener* listener) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && listener->status() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return listener->status();
    };
    for (Listener* listener : gone) {
        ASSERT_EQ(began(listener), 200);
        listener->stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(began(&listen()), 200);
}

// The comment a quiet stream carries every 15 seconds, so that a proxy or the page's browser does
// not take it for dead; nothing else comes while no card is placed.
TEST_F(Events, AQuietStreamCarriesAKeepAliveCommentEvery15Seconds) {
    startService({}, {"--scenario", scenarioFrom("no_card.json")});
    Listener& listener = listen();
    const auto waitFor = [&](const auto& done, std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    waitFor([&] { return listener.status() != 0; }, std::chrono::seconds(10));
    ASSERT_EQ(listener.status(), 200);
    const auto began = std::chrono::steady_clock::now();
    waitFor([&] { return !listener.received().empty(); }, std::chrono::seconds(20));
    const auto quiet = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(listener.received(), ": keep-alive\n\n");
    EXPECT_GE(quiet, std::chrono::seconds(14));
    EXPECT_LE(quiet, std::chrono::seconds(18));
}

// A page that stops reading its stream holds up neither the poller nor the other pages, and the
// service ends that stream rather than keep its events.
TEST_F(Events, AListenerThatStopsReadingHoldsUpNobodyAndIsDropped) {
    constexpr int kPlacements = 10;
    startService({}, {"--scenario", placements(kPlacements)});
    StalledListener stalled(port_);
    Listener& reading = listen();
    awaitEvents({&reading}, 2 * kPlacements, std::chrono::seconds(40));
    ASSERT_EQ(reading.events().size(), 2U * kPlacements) << reading.received();
    EXPECT_EQ(countOf(journal(), "ReadBaseMsgPhoto("), static_cast<std::size_t>(kPlacements));
    EXPECT_TRUE(stalled.drain(std::chrono::seconds(15))) << "the stalled stream was kept open";
    EXPECT_LT(stalled.events(), 2U * kPlacements);
    EXPECT_FALSE(reading.ended());
}

TEST_F(Events, ASignalEndsTheStreamsAndTheService) {
    startService({}, {"--scenario", scenarioFrom("no_card.json")});
    Listener& listener = listen();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           countOf(journal(), "Routon_IC_HL_ReadCardSN(") < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto began = std::chrono::steady_clock::now();
    const ProgramResult result = stopService();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_THAT(journal(), ::testing::Contains(::testing::HasSubstr("CloseComm")));
    while (!listener.ended() &&
           std::chrono::steady_clock::now() < began + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listener.ended());
}

}  // namespace

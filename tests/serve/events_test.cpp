// /v1/events: one poller for every page that listens, each placement read once and sent to each.
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

constexpr const char* kDeskOrigin = "http://desk.example:8080";

// The value of each Access-Control-Allow-Origin header of `response`, in its order.
std::vector<std::string> allowOriginsOf(const HttpResponse& response) {
    std::vector<std::string> values;
    for (const auto& [name, value] : response.headers) {
        if (boost::iequals(name, "Access-Control-Allow-Origin")) {
            values.push_back(value);
        }
    }
    return values;
}

// One page's event stream, read on a thread of its own until stopped.
class Listener {
public:
    explicit Listener(int port, HttpHeaders headers = {})
        : client_(port, std::chrono::seconds(30)) {
        thread_ = std::thread([this, headers] {
            const std::optional<int> status = client_.stream(
                "/v1/events",
                [this](const HttpResponse& response) {
                    const std::lock_guard<std::mutex> hold(lock_);
                    status_ = response.status;
                    type_ = response.header("Content-Type");
                    chunked_ = response.header("Transfer-Encoding") == "chunked";
                    allowOrigins_ = allowOriginsOf(response);
                    return true;
                },
                [this](const std::string& data) {
                    const std::lock_guard<std::mutex> hold(lock_);
                    received_ += data;
                    return true;
                },
                headers);
            const std::lock_guard<std::mutex> hold(lock_);
            if (!status) {
                status_ = -1;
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
    // The status the stream began with; 0 until its headers came, -1 when none came.
    int status() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return status_;
    }
    std::string type() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return type_;
    }
    bool chunked() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return chunked_;
    }
    std::vector<std::string> allowOrigins() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return allowOrigins_;
    }
    std::string received() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // Waits until the stream's head came, at most 10 s; answers its status.
    int began() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && status() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status();
    }
    // Ends the stream from this side.
    void stop() { client_.stop(); }

private:
    HttpClient client_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::string received_;
    std::string type_;
    bool chunked_ = false;
    std::vector<std::string> allowOrigins_;
    int status_ = 0;
    bool ended_ = false;
};

// A page that hangs: its request sent on a socket with a small receive buffer, and nothing read
// until drain().
class StalledListener {
public:
    explicit StalledListener(int port) : socket_(io_) {
        socket_.open(boost::asio::ip::tcp::v4());
        socket_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        boost::system::error_code error;
        socket_.connect(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
        EXPECT_FALSE(error) << error.message();
        const std::string request =
            "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        boost::asio::write(socket_, boost::asio::buffer(request), error);
        EXPECT_FALSE(error) << error.message();
    }

    // Reads what came and comes, until the service ends the stream or `within` has passed;
    // answers whether it ended.
    bool drain(std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[65536];
        bool ended = false;
        std::function<void()> more = [&] {
            socket_.async_read_some(boost::asio::buffer(buffer),
                                    [&](const boost::system::error_code& error, std::size_t got) {
                                        received_.append(buffer, got);
                                        if (error) {
                                            ended = true;
                                            return;
                                        }
                                        more();
                                    });
        };
        more();
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(std::chrono::milliseconds(100));
        }
        socket_.close();
        io_.run();
        return ended;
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
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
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
    Listener& listen(const HttpHeaders& headers = {}) {
        listeners_.push_back(std::make_unique<Listener>(port_, headers));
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

// A card lying on the reader: one read and one beep, and every listener told of it at once, those
// that come later and those that come back after leaving too.
TEST_F(Events, EveryNewListenerIsToldOfTheCardLyingThereWithoutASecondRead) {
    nlohmann::json scenario =
        nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "watch.json"));
    scenario["timeline"] =
        nlohmann::json::array({{{"card", nullptr}, {"polls", 1}},
                               {{"card", scenario["timeline"][1]["card"]}, {"polls", 1000}}});
    startService({}, {"--scenario", writeScenario(scenario)});
    Listener& first = listen();
    awaitEvents({&first}, 1);
    ASSERT_EQ(first.events().size(), 1U) << first.received();
    // Six of the eight places taken: a reconnect below finds one free while the place of the one
    // before it may not be free yet.
    std::vector<Listener*> later;
    for (int i = 0; i < 5; ++i) {
        later.push_back(&listen());
    }
    awaitEvents(later, 1, std::chrono::seconds(3));
    for (Listener* listener : later) {
        ASSERT_EQ(listener->events().size(), 1U) << listener->received();
        EXPECT_EQ(listener->events()[0].value("id_number", ""), "110105199003071239");
        EXPECT_THAT(listener->events()[0].value("portrait", ""),
                    ::testing::StartsWith("data:image/bmp;base64,Qk"));
    }
    // Reconnecting with no pause, while the first keeps listening.
    for (int i = 0; i < 10; ++i) {
        Listener again(port_);
        awaitEvents({&again}, 1, std::chrono::seconds(3));
        EXPECT_EQ(again.events().size(), 1U) << "reconnect " << i << ": " << again.received();
    }
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(countOf(calls, "ReadBaseMsgPhoto("), 1U);
    EXPECT_EQ(countOf(calls, "Routon_BeepLED("), 1U);
}

// Once every listener went, the card is forgotten: the next listener is told of the card lying
// there by a new read, not left with nothing.
TEST_F(Events, TheNextListenerAfterEveryoneWentIsToldOfTheCardAgain) {
    nlohmann::json scenario =
        nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "watch.json"));
    scenario["timeline"] =
        nlohmann::json::array({{{"card", nullptr}, {"polls", 1}},
                               {{"card", scenario["timeline"][1]["card"]}, {"polls", 1000}}});
    startService({}, {"--scenario", writeScenario(scenario)});
    {
        Listener first(port_);
        awaitEvents({&first}, 1);
        ASSERT_EQ(first.events().size(), 1U) << first.received();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Listener next(port_);
    awaitEvents({&next}, 1);
    EXPECT_EQ(next.events().size(), 1U) << next.received();
}

// HTTP/1.0 knows no chunks: its stream is the events as they are, ended by the connection's close.
TEST_F(Events, AnHttp10StreamIsNotChunked) {
    startService({}, {"--scenario", twoPlacements()});
    RawConnection connection(port_);
    connection.send("GET /v1/events HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\n\r\n");
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.find("card_removed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        received += connection.receive(std::chrono::milliseconds(200));
    }
    EXPECT_THAT(received, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
    EXPECT_THAT(received, ::testing::Not(::testing::HasSubstr("Transfer-Encoding")));
    const std::string::size_type body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_THAT(received.substr(body + 4), ::testing::StartsWith("data: {\"type\":\"identity\""));
    EXPECT_THAT(received, ::testing::HasSubstr("\n\ndata: {\"type\":\"card_removed\"}\n\n"));
}

// Uncompressed, as a browser that accepts gzip and brotli gets it, so each event arrives when sent;
// UTF-8 named, for clients that decode by the charset alone.
TEST_F(Events, TheStreamIsServerSentEventsInUtf8Uncompressed) {
    startService({}, {"--scenario", twoPlacements()});
    Listener listener(port_, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_EQ(listener.began(), 200);
    EXPECT_EQ(listener.type(), "text/event-stream; charset=utf-8");
    EXPECT_TRUE(listener.chunked());
    listener.stop();
}

TEST_F(Events, NobodyListeningMeansNoPoll) {
    startService({}, {"--scenario", twoPlacements()});
    const std::size_t before = calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(calls(), before);
}

struct OriginCase {
    const char* name;
    // The Origin the page's browser sends; none when nullptr.
    const char* origin;
    // The Access-Control-Allow-Origin each answer carries: the stream's head and the refusal.
    std::vector<std::string> allowOrigins;
};

void PrintTo(const OriginCase& row, std::ostream* out) {
    *out << row.name;
}

const OriginCase kOriginCases[] = {
    // A page of the service itself, or a client that is no page, needs no CORS answer.
    {"WithoutOrigin", nullptr, {}},
    {"FromAnAllowedOrigin", kDeskOrigin, {kDeskOrigin}},
};

class EventsFrom : public Events, public ::testing::WithParamInterface<OriginCase> {};

// The eight places taken, the next page is refused, and each answer, a stream or the refusal, lets
// the page of an allowed origin read it, once.
TEST_P(EventsFrom, ListenersBeyondTheBoundAreRefused) {
    const OriginCase& row = GetParam();
    HttpHeaders headers;
    if (row.origin != nullptr) {
        headers.emplace_back("Origin", row.origin);
    }
    startService({"--allow-origin", kDeskOrigin}, {"--scenario", scenarioFrom("no_card.json")});
    std::vector<Listener*> listeners;
    for (int i = 0; i < 8; ++i) {
        listeners.push_back(&listen(headers));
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
        EXPECT_EQ(listener->allowOrigins(), row.allowOrigins);
    }
    HttpClient client = this->client();
    const std::optional<HttpResponse> refused = client.get("/v1/events", headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("Content-Type"), kJsonType);
    EXPECT_EQ(nlohmann::json::parse(refused->body).value("type", ""), "error");
    EXPECT_EQ(allowOriginsOf(*refused), row.allowOrigins);
    for (const auto& listener : listeners) {
        EXPECT_FALSE(listener->ended());
    }
    // Requests still get through beside the listeners.
    const std::optional<HttpResponse> device = client.get("/v1/device", headers);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Serve, EventsFrom, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

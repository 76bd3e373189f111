// The HTTP layer on its own, behind an application of the test's: what its stop() leaves open,
// when a connection ends, and the ports it binds.
#include "tools/serve/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/http_client.h"

namespace {

// Answers every request at once, and holds every event stream open with nothing to send; counts
// the streams the server has let go.
class QuietApplication : public serve::Application {
public:
    void handle(serve::Request, std::function<void(serve::Answer)> respond) override {
        serve::Answer answer;
        answer.type = "text/plain";
        answer.body = "ok";
        respond(std::move(answer));
    }

    std::variant<std::unique_ptr<serve::EventSource>, serve::Answer> openStream(
        const serve::Request&, std::function<void()>) override {
        return std::make_unique<Silence>(streamsEnded_);
    }

    int streamsEnded() const { return streamsEnded_.load(); }

    serve::Answer refused(const serve::Verdict& verdict) override {
        serve::Answer answer;
        answer.status = verdict.status;
        return answer;
    }

private:
    class Silence : public serve::EventSource {
    public:
        explicit Silence(std::atomic<int>& ended) : ended_(ended) {}
        ~Silence() override { ++ended_; }
        Silence(const Silence&) = delete;
        Silence& operator=(const Silence&) = delete;
        Take take(std::string&) override { return Take::Nothing; }

    private:
        std::atomic<int>& ended_;
    };

    std::atomic<int> streamsEnded_{0};
};

// The server of a test, on a free port of 127.0.0.1, with the Host that port makes.
class QuietServer : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = server_.bind({"127.0.0.1"}, 0, false).port;
        host_ = "127.0.0.1:" + std::to_string(port_);
        serve::Rules rules;
        rules.hosts.insert(host_);
        server_.start(rules);
    }

    QuietApplication application_;
    serve::HttpServer server_{application_};
    int port_ = 0;
    std::string host_;
};

struct ConnectionCase {
    const char* name;
    const char* connection;
    bool closes;
};

void PrintTo(const ConnectionCase& row, std::ostream* out) {
    *out << row.name;
}

// Connection's tokens are compared without the blanks around them and without regard to case.
const ConnectionCase kConnectionCases[] = {
    {"Close", "close", true},
    {"CloseAfterAnother", "keep-alive, close", true},
    {"BlanksAroundIt", "keep-alive,\t Close \t", true},
    {"KeepAlive", "keep-alive", false},
    {"CloseInsideAnotherToken", "not-close", false},
};

class ConnectionHeader : public QuietServer,
                         public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionHeader, ClosesTheConnectionWhenItSaysClose) {
    RawConnection client(port_);
    client.send("GET /v1/device HTTP/1.1\r\nHost: " + host_ +
                "\r\nConnection: " + GetParam().connection + "\r\n\r\n");
    const std::vector<HttpResponse> answers =
        parseResponses(client.receive(std::chrono::milliseconds(500)));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].header("Connection"), GetParam().closes ? "close" : "");
    EXPECT_EQ(client.closed(), GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(HttpServer, ConnectionHeader, ::testing::ValuesIn(kConnectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that sent something on its event stream, which no page should, and then left: its stream
// still ends when it leaves, not when the next write fails.
TEST_F(QuietServer, AStreamEndsWhenItsClientLeavesAfterSendingBytes) {
    std::optional<RawConnection> listening(std::in_place, port_);
    listening->send("GET /v1/events HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    const std::string head = listening->receive(std::chrono::milliseconds(500));
    ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << head;
    listening->send("stray bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(application_.streamsEnded(), 0);
    listening.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (application_.streamsEnded() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(application_.streamsEnded(), 1) << "the stream outlived its client";
}

// A client that keeps its connection, idle after an answer or listening to events, sees it closed
// when the server stops, while the server is still there: not only once it is destroyed.
TEST(HttpServer, StopClosesEveryConnection) {
    QuietApplication application;
    serve::HttpServer server(application);
    const int port = server.bind({"127.0.0.1"}, 0, false).port;
    serve::Rules rules;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    rules.hosts.insert(host);
    server.start(rules);

    RawConnection idle(port);
    idle.send("GET /v1/device HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const std::vector<HttpResponse> answers =
        parseResponses(idle.receive(std::chrono::milliseconds(500)));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_FALSE(idle.closed()) << "a kept-alive connection was closed after its answer";
    RawConnection listening(port);
    listening.send("GET /v1/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const std::string head = listening.receive(std::chrono::milliseconds(500));
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << head;
    ASSERT_FALSE(listening.closed());

    server.stop();
    EXPECT_EQ(idle.receive(std::chrono::seconds(2)), "");
    EXPECT_TRUE(idle.closed()) << "the idle connection was left open";
    EXPECT_EQ(listening.receive(std::chrono::seconds(2)), "");
    EXPECT_TRUE(listening.closed()) << "the event stream was left open";
    EXPECT_FALSE(RawConnection(port).connected()) << "the port still takes connections";
}

struct BindCase {
    const char* name;
    // Port 0, or a port that was free a moment before.
    bool anyPort;
    // Whether the failure is that the tries ran out, not the system's refusal of the address.
    bool triedAnew;
};

// Port 0 takes the first address's free port for the next addresses too; where one of them holds
// it already, another port is tried rather than the address given up. An address named twice
// holds the port on every try, so the tries run out, and the failure says so. A port asked for is
// that port: its collision fails at once.
const BindCase kBindCases[] = {
    {"AnyPortIsTriedAnew", true, true},
    {"AGivenPortIsNot", false, false},
};

class PortTaken : public ::testing::TestWithParam<BindCase> {};

TEST_P(PortTaken, OnTheNextAddress) {
    const BindCase& row = GetParam();
    QuietApplication application;
    int port = 0;
    if (!row.anyPort) {
        serve::HttpServer probe(application);
        port = probe.bind({"127.0.0.1"}, 0, false).port;
    }
    serve::HttpServer server(application);
    try {
        server.bind({"127.0.0.1", "127.0.0.1"}, port, false);
        ADD_FAILURE() << "the address was bound twice";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()) == "no port was free on every address", row.triedAnew)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(HttpServer, PortTaken, ::testing::ValuesIn(kBindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server of its own on a free port, and connections that wait in its table.
class ConnectionTable : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = server_.bind({"127.0.0.1"}, 0, false).port;
        serve::Rules rules;
        rules.hosts.insert("127.0.0.1:" + std::to_string(port_));
        server_.start(rules);
    }

    // `count` connections that have sent nothing yet, the first the longest waiting.
    void openIdle(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            idle_.push_back(std::make_unique<RawConnection>(port_));
            ASSERT_TRUE(idle_.back()->connected()) << i;
        }
    }

    // A request answered over a connection of its own, which stays open: the server took every
    // connection made before it, in the order they came.
    static void served(HttpClient& client) {
        const std::optional<HttpResponse> answer = client.get("/v1/device");
        ASSERT_TRUE(answer) << client.error();
        EXPECT_EQ(answer->status, 200);
    }

    // Whether the server closed the connection within `within`.
    static bool closedWithin(RawConnection& connection, std::chrono::milliseconds within) {
        connection.receive(within);
        return connection.closed();
    }

    QuietApplication application_;
    serve::HttpServer server_{application_};
    int port_ = 0;
    std::vector<std::unique_ptr<RawConnection>> idle_;
};

// The connections held at once, as the service's documents name the bound; not the constant
// itself, which a test could not catch changed.
constexpr std::size_t kConnectionsHeld = 128;

// The table holds its bound: with every place taken nobody is dropped; the next connection makes
// room by closing the one that waited longest, and only that one.
TEST_F(ConnectionTable, HoldsItsBoundAndTheNextMakesRoom) {
    openIdle(kConnectionsHeld - 1);
    HttpClient last(port_);
    served(last);
    EXPECT_FALSE(closedWithin(*idle_.front(), std::chrono::milliseconds(200)))
        << "a connection was dropped within the bound";
    HttpClient beyond(port_);
    served(beyond);
    EXPECT_TRUE(closedWithin(*idle_.front(), std::chrono::milliseconds(500)))
        << "the connection past the bound made no room";
    EXPECT_FALSE(closedWithin(*idle_[1], std::chrono::milliseconds(100)))
        << "a newer connection was dropped too";
}

// A connection that lingers after its last answer leaves the table as soon as its client closes,
// not when its linger is up: its place is free for the next connection at once.
TEST_F(ConnectionTable, AClientThatClosesDuringTheLingerFreesItsPlace) {
    openIdle(kConnectionsHeld - 1);
    {
        RawConnection closing(port_);
        closing.send("GET /v1/device HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nConnection: close\r\n\r\n");
        const std::vector<HttpResponse> answers =
            parseResponses(closing.receive(std::chrono::milliseconds(500)));
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_EQ(answers[0].header("Connection"), "close");
        ASSERT_TRUE(closing.closed()) << "the sending side was not shut after the last answer";
    }
    // Well within the linger's second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HttpClient next(port_);
    served(next);
    EXPECT_FALSE(closedWithin(*idle_.front(), std::chrono::milliseconds(200)))
        << "the closed connection still held its place: another was dropped for the next";
}

}  // namespace

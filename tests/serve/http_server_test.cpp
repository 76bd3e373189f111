// The HTTP layer on its own, behind an application of the test's: what its stop() leaves open.
#include "tools/serve/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/serve/http_client.h"

namespace {

// Answers every request at once, and holds every event stream open with nothing to send.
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
        return std::make_unique<Silence>();
    }

    serve::Answer refused(const serve::Verdict& verdict) override {
        serve::Answer answer;
        answer.status = verdict.status;
        return answer;
    }

private:
    class Silence : public serve::EventSource {
    public:
        Take take(std::string&) override { return Take::Nothing; }
    };
};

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

}  // namespace

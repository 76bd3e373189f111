// The desk's page and its reads while a local program misbehaves: connections that send a head a
// byte at a time, and hundreds that reconnect the moment they are closed. The page and the read
// keep answering, each of them within a second at the 99th percentile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Connections opened by the hundred on a thread of their own until stopped: `slow` of them send a
// header byte every two seconds, `flood` send nothing and connect again as soon as they are
// closed.
class Misbehaving {
public:
    Misbehaving(int port, int slow, int flood)
        : endpoint_(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)) {
        for (int i = 0; i < slow; ++i) {
            slowly(std::make_shared<tcp::socket>(io_), 0);
        }
        for (int i = 0; i < flood; ++i) {
            reconnect();
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Misbehaving() {
        io_.stop();
        thread_.join();
    }
    Misbehaving(const Misbehaving&) = delete;
    Misbehaving& operator=(const Misbehaving&) = delete;

    int reconnects() const { return reconnects_; }

private:
    void slowly(std::shared_ptr<tcp::socket> socket, int sent) {
        if (sent == 0) {
            ErrorCode ignored;
            socket->close(ignored);
            socket->connect(endpoint_, ignored);
            const std::string begun =
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port()) +
                "\r\nX-Slow: ";
            asio::write(*socket, asio::buffer(begun), ignored);
        } else {
            ErrorCode failed;
            asio::write(*socket, asio::buffer("a", 1), failed);
            if (failed) {
                sent = -1;
            }
        }
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::seconds(2));
        timer->async_wait([this, socket, sent, timer](const ErrorCode& error) {
            if (!error) {
                slowly(socket, sent + 1);
            }
        });
    }

    void reconnect() {
        auto socket = std::make_shared<tcp::socket>(io_);
        socket->async_connect(endpoint_, [this, socket](const ErrorCode& error) {
            if (error) {
                reconnect();
                return;
            }
            ++reconnects_;
            auto byte = std::make_shared<char>();
            socket->async_read_some(
                asio::buffer(byte.get(), 1),
                [this, socket, byte](const ErrorCode&, std::size_t) { reconnect(); });
        });
    }

    asio::io_context io_;
    const tcp::endpoint endpoint_;
    std::thread thread_;
    std::atomic<int> reconnects_{0};
};

// The time below which `share` of `times` lie; a request that got no answer counts as forever.
std::chrono::milliseconds percentile(std::vector<std::chrono::milliseconds> times, double share) {
    std::sort(times.begin(), times.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(times.size() - 1));
    return times[at];
}

TEST_F(ServeTest, ThePageAndTheReadKeepAnsweringWhileAProgramMisbehaves) {
    startService();
    const Misbehaving load(port_, 24, 300);
    // The load under way: its connections fill the table.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::chrono::milliseconds> page;
    std::vector<std::chrono::milliseconds> read;
    int failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < end) {
        for (const bool reading : {false, true}) {
            HttpClient client(port_, std::chrono::seconds(5));
            const auto began = std::chrono::steady_clock::now();
            const std::optional<HttpResponse> answer =
                reading ? client.post("/v1/read") : client.get("/");
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            const bool whole = answer && answer->status == 200;
            failed += whole ? 0 : 1;
            (reading ? read : page).push_back(whole ? took : std::chrono::hours(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_GE(page.size(), 10U);
    std::printf(
        "the page's p99 %lld ms, the read's %lld ms, %d reconnects of the flood, %zu requests "
        "each\n",
        static_cast<long long>(percentile(page, 0.99).count()),
        static_cast<long long>(percentile(read, 0.99).count()), load.reconnects(), page.size());
    EXPECT_LE(percentile(page, 0.99), std::chrono::seconds(1)) << failed << " failed";
    EXPECT_LE(percentile(read, 0.99), std::chrono::seconds(1)) << failed << " failed";
    // The flood was one: its connections were dropped to make room, and came again.
    EXPECT_GT(load.reconnects(), 1000);
}

// SIGTERM (on Windows Ctrl-C) ends the service within 2 s, the device stopped, whatever the
// clients are doing.
TEST_F(ServeTest, AStopEndsTheServiceWithinTwoSecondsWhateverClientsDo) {
    startService();
    const Misbehaving load(port_, 24, 300);
    HttpClient listener(port_);
    std::thread listening([&] {
        listener.stream(
            "/v1/events", [](const HttpResponse&) { return true; },
            [](const std::string&) { return true; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto began = std::chrono::steady_clock::now();
    const ProgramResult stopped = stopService();
    EXPECT_LE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err.substr(0, 2000);
    EXPECT_THAT(journal(), ::testing::Contains(::testing::HasSubstr("CloseComm")));
    listener.stop();
    listening.join();
}

}  // namespace

// The HTTP layer of `idr210 serve` on Boost.Asio: the loopback listening sockets, a bounded table
// of connections read without holding a thread, each request head scanned and admitted before
// anything of the application runs, answers in order, and a lingering close after a refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tools/serve/admission.h"

namespace serve {

struct Request {
    RequestHead head;
    std::string body;
    const Route* route = nullptr;
};

struct Answer {
    int status = 200;
    // Empty for an answer without a body.
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A request header the answer depends on beside Origin, which every answer does: both are
    // said in the one Vary header.
    std::string alsoVaries;
};

// An open event stream: what it has to send, taken on the server's thread without waiting.
class EventSource {
public:
    virtual ~EventSource() = default;
    enum class Take { Data, Nothing, Ended };
    virtual Take take(std::string& data) = 0;
};

// What the service does with an admitted request. Called on the server's thread; must not wait.
class Application {
public:
    virtual ~Application() = default;
    // `respond` is called once, from any thread, now or later.
    virtual void handle(Request request, std::function<void(Answer)> respond) = 0;
    // /v1/events: its stream, or the answer that refuses it. `wake` may be called from any thread
    // whenever take() would find something.
    virtual std::variant<std::unique_ptr<EventSource>, Answer> openStream(
        const Request& request, std::function<void()> wake) = 0;
    // The answer to a request refused before anything of it was served, by the admission rules
    // or by the head's checks (with no route then).
    virtual Answer refused(const Verdict& verdict) = 0;
};

// The addresses held, each as a URL names it ("127.0.0.1", "[::1]"), and the port.
struct Bound {
    std::vector<std::string> urlHosts;
    int port = 0;
};

class HttpServer {
public:
    explicit HttpServer(Application& application);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds each of `bindHosts` ("127.0.0.1", "::1") on `port` (0: one free port for all). An
    // IPv6 loopback the system does not have is left out when `ipv6Optional`. Throws
    // std::runtime_error when an address cannot be bound.
    Bound bind(const std::vector<std::string>& bindHosts, int port, bool ipv6Optional);
    // Runs on a thread of its own until stop(); every request checked against `rules`.
    void start(Rules rules);
    // Closes the listening sockets and every connection, and joins the thread; the destructor
    // does it too.
    void stop();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace serve

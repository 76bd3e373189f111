// The tests' clients of the service on Boost.Beast: requests over one keep-alive connection, an
// event stream read as it comes, and raw bytes for what no well-behaved client sends. Every wait
// is bounded.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    // HTTP/1.0 is 10, HTTP/1.1 11.
    int version = 11;
    std::string body;
    HttpHeaders headers;

    // The first header of this name, its case ignored; empty when there is none.
    std::string header(const std::string& name) const;
    std::size_t headerCount(const std::string& name) const;
};

class HttpClient {
public:
    // Names 127.0.0.1:`port` as its Host unless a request gives one.
    explicit HttpClient(int port, std::chrono::seconds timeout = std::chrono::seconds(20));

    // One request over the client's connection, made anew when the service closed it. None when
    // no answer came whole within the timeout; error() says why.
    std::optional<HttpResponse> request(const std::string& method, const std::string& path,
                                        const HttpHeaders& headers = {},
                                        const std::string& body = "");
    std::optional<HttpResponse> get(const std::string& path, const HttpHeaders& headers = {}) {
        return request("GET", path, headers);
    }
    std::optional<HttpResponse> options(const std::string& path) {
        return request("OPTIONS", path);
    }
    std::optional<HttpResponse> post(const std::string& path, const std::string& body = "",
                                     const HttpHeaders& headers = {}) {
        return request("POST", path, headers, body);
    }

    // GET `path` as a stream: `head` gets the answer's status and headers, `data` each piece of
    // its body as it comes, until either answers false, the service ends it, or stop(). Answers
    // the status; none when no head came.
    std::optional<int> stream(const std::string& path,
                              const std::function<bool(const HttpResponse&)>& head,
                              const std::function<bool(const std::string&)>& data,
                              const HttpHeaders& headers = {});
    // From another thread: ends a stream() at once.
    void stop();

    // How many connections the client made so far.
    int connections() const { return connections_; }
    const std::string& error() const { return error_; }

private:
    bool connect();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    int port_;
    std::chrono::seconds timeout_;
    int connections_ = 0;
    std::string error_;
};

// A connection that sends bytes as given and reads whatever comes back.
class RawConnection {
public:
    explicit RawConnection(int port);

    bool connected() const { return connected_; }
    // False when the service no longer takes them.
    bool send(const std::string& bytes);
    // Everything received until the service closed the connection or `within` passed.
    std::string receive(std::chrono::milliseconds within);
    // Whether the service closed the connection by the end of the last receive().
    bool closed() const { return closed_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    bool connected_ = false;
    bool closed_ = false;
};

// The answers at the start of `bytes`, one after the other, each whole (a Content-Length body).
std::vector<HttpResponse> parseResponses(const std::string& bytes);

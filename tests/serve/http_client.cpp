// The tests' clients, Beast's parser reading the answers, Asio's loop bounding each wait.
#include "tests/serve/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// A starting size for the read buffer of request(), not a limit: flat_buffer grows past it when an
// answer is larger.
constexpr std::size_t kReadRoom = 128 * 1024;

// Header names match whatever their ASCII case. The casts matter because std::tolower is undefined
// for a negative char.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Copies status, version (11 for HTTP/1.1) and fields, but not the body, which each caller sets
// where it wants it. Fields that share a name stay separate entries, which headerCount() relies
// on.
template <typename Message>
HttpResponse responseOf(const Message& message) {
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    response.version = static_cast<int>(message.version());
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return response;
}

// Runs the loop until `done` or the time is up; answers whether it was done.
bool runUntil(asio::io_context& io, const bool& done, std::chrono::milliseconds within) {
    // A loop that ran out of work stays stopped, and run_one_for would return at once without
    // this.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // One handler at a time, so that `done`, a reference the handlers write through, is looked
        // at after each. When the time runs out the operation is still pending and points at the
        // caller's locals: the caller must cancel it and run the loop dry before it returns.
        io.run_one_for(deadline - std::chrono::steady_clock::now());
    }
    return done;
}

}  // namespace

// The first match wins. An absent header and an empty one both give an empty string; headerCount()
// tells them apart.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::string();
}

std::size_t HttpResponse::headerCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& header : headers) {
        count += sameName(header.first, name) ? 1 : 0;
    }
    return count;
}

// Opens nothing yet: the first request() or stream() connects.
HttpClient::HttpClient(int port, std::chrono::seconds timeout)
    : socket_(io_), port_(port), timeout_(timeout) {}

bool HttpClient::connect() {
    ErrorCode error;
    socket_.close(error);
    bool done = false;
    socket_.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
        [&](const ErrorCode& connected) {
            error = connected;
            done = true;
        });
    if (!runUntil(io_, done, timeout_)) {
        // Closing cancels the pending connect, but its handler still has to run, and it writes to
        // `error` and `done` on this frame; run() lets it finish before they go.
        socket_.close(error);
        io_.restart();
        io_.run();
        error_ = "cannot connect within the timeout";
        return false;
    }
    if (error) {
        error_ = "cannot connect: " + error.message();
        return false;
    }
    socket_.set_option(tcp::no_delay(true), error);
    ++connections_;
    return true;
}

// Any status counts as an answer; nullopt means that none came whole, with the reason in error_.
// The connection is kept for the next call unless the answer ends it.
std::optional<HttpResponse> HttpClient::request(const std::string& method, const std::string& path,
                                                const HttpHeaders& headers,
                                                const std::string& body) {
    http::request<http::string_body> message;
    message.method_string(method);
    message.target(path);
    message.version(11);
    bool hasHost = false;
    for (const auto& [name, value] : headers) {
        // insert, not set: a name given twice is sent twice.
        message.insert(name, value);
        hasHost = hasHost || sameName(name, "Host");
    }
    if (!hasHost) {
        message.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    }
    message.body() = body;
    // prepare_payload() sets Content-Length, so a POST with an empty body still says 0, while a
    // GET without a body carries no length.
    if (method == "POST" || !body.empty()) {
        message.prepare_payload();
    }
    // A connection the service closed while idle shows only when it is used: then once more on a
    // new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!socket_.is_open() && !connect()) {
            return std::nullopt;
        }
        bool done = false;
        ErrorCode failed;
        // Room for a whole answer with its portrait, so that it arrives in a few reads as a
        // browser takes it, not in hundreds of small ones.
        boost::beast::flat_buffer buffer;
        buffer.reserve(kReadRoom);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64U << 20);
        // The read starts only once the write succeeded, and both share one `done`, so a single
        // timeout covers sending and receiving together.
        http::async_write(socket_, message, [&](const ErrorCode& error, std::size_t) {
            if (error) {
                failed = error;
                done = true;
                return;
            }
            http::async_read(socket_, buffer, parser, [&](const ErrorCode& read, std::size_t) {
                failed = read;
                done = true;
            });
        });
        if (!runUntil(io_, done, timeout_)) {
            ErrorCode ignored;
            socket_.close(ignored);
            io_.restart();
            io_.run();
            error_ = "no answer within the timeout";
            return std::nullopt;
        }
        if (failed) {
            ErrorCode ignored;
            socket_.close(ignored);
            // Tried again only when the first attempt failed before a whole head came. The socket
            // is closed by now, so the next round connects anew; an answer broken off in its body
            // is reported instead.
            if (attempt == 0 && !parser.is_header_done()) {
                continue;
            }
            error_ = failed.message();
            return std::nullopt;
        }
        HttpResponse response = responseOf(parser.get());
        response.body = parser.get().body();
        if (!parser.get().keep_alive()) {
            ErrorCode ignored;
            socket_.close(ignored);
        }
        return response;
    }
    return std::nullopt;
}

// Blocks until the service ends the stream, a callback returns false or stop() is called; timeout_
// bounds only the connect. Both callbacks run on the calling thread. Answers the status even if
// the stream broke later, nullopt if no head came.
std::optional<int> HttpClient::stream(const std::string& path,
                                      const std::function<bool(const HttpResponse&)>& head,
                                      const std::function<bool(const std::string&)>& data,
                                      const HttpHeaders& headers) {
    if (!connect()) {
        return std::nullopt;
    }
    http::request<http::empty_body> message{http::verb::get, path, 11};
    message.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [name, value] : headers) {
        message.set(name, value);
    }
    ErrorCode error;
    http::write(socket_, message, error);
    if (error) {
        error_ = error.message();
        return std::nullopt;
    }
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A stream has no length known beforehand, so the parser's default body limit would cut a long
    // one off.
    parser.body_limit(boost::none);
    std::optional<int> status;
    std::size_t given = 0;
    bool go = true;
    bool ended = false;
    std::function<void()> more = [&] {
        http::async_read_some(socket_, buffer, parser, [&](const ErrorCode& read, std::size_t) {
            // `status` doubles as the mark that head() was called, so it is called once.
            if (parser.is_header_done() && !status) {
                status = static_cast<int>(parser.get().result_int());
                HttpResponse response = responseOf(parser.get());
                go = head(response);
            }
            std::string& body = parser.get().body();
            // The parser keeps the whole body, and `given` counts what was passed on: when it
            // grows from 10 to 25 bytes, data() gets the last 15.
            if (go && body.size() > given) {
                go = data(body.substr(given));
                given = body.size();
            }
            // Checked after the delivery above, so bytes that came with the final read are not
            // lost.
            if (read || !go || parser.is_done()) {
                ended = true;
                return;
            }
            more();
        });
    };
    more();
    io_.restart();
    while (!ended && !io_.stopped()) {
        io_.run_one();
    }
    socket_.close(error);
    io_.restart();
    io_.poll();
    return status;
}

// Made for another thread while stream() blocks: a socket must not be touched by two threads at
// once, so the close is posted to the loop. It aborts the pending read, which ends the stream;
// this call does not wait for that.
void HttpClient::stop() {
    asio::post(io_, [this] {
        ErrorCode ignored;
        socket_.close(ignored);
    });
}

RawConnection::RawConnection(int port) : socket_(io_) {
    ErrorCode error;
    socket_.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
        error);
    connected_ = !error;
}

// Sends the bytes exactly as given, so a test can send a partial or malformed request.
bool RawConnection::send(const std::string& bytes) {
    ErrorCode error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
}

// Collects until the peer closes or `within` has passed; while the connection stays open it waits
// the full time, even after bytes came.
std::string RawConnection::receive(std::chrono::milliseconds within) {
    std::string received;
    if (closed_) {
        return received;
    }
    char buffer[65536];
    bool ended = false;
    std::function<void()> more = [&] {
        socket_.async_read_some(asio::buffer(buffer), [&](const ErrorCode& error, std::size_t got) {
            received.append(buffer, got);
            if (error) {
                // An aborted read is this method's own cancel at the timeout, after which the
                // connection can be read again. Any other error, the peer's close included, makes
                // later calls return empty at once.
                closed_ = error != asio::error::operation_aborted;
                ended = true;
                return;
            }
            more();
        });
    };
    more();
    if (!runUntil(io_, ended, within)) {
        ErrorCode ignored;
        // cancel, not close, keeps the connection for the next call; run() then finishes the
        // handler that uses the locals here.
        socket_.cancel(ignored);
        io_.restart();
        io_.run();
    }
    return received;
}

// Splits answers that came back to back: with two of 100 and 80 bytes, `at` goes 0, 100, 180.
// Stops at the first incomplete or malformed one and returns those before it. An answer whose end
// is only the connection's close never counts as done here.
std::vector<HttpResponse> parseResponses(const std::string& bytes) {
    std::vector<HttpResponse> responses;
    std::size_t at = 0;
    while (at < bytes.size()) {
        http::response_parser<http::string_body> parser;
        ErrorCode error;
        std::size_t used = 0;
        // put() may take only part of what it is offered, such as the head without the body, so
        // the rest is offered again from `used` on.
        while (!error && !parser.is_done() && at + used < bytes.size()) {
            used +=
                parser.put(asio::buffer(bytes.data() + at + used, bytes.size() - at - used), error);
            if (error == http::error::need_more) {
                break;
            }
        }
        if (!parser.is_done()) {
            break;
        }
        HttpResponse response = responseOf(parser.get());
        response.body = parser.get().body();
        responses.push_back(std::move(response));
        at += used;
    }
    return responses;
}

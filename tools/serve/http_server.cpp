// The connections of http_server.h on one thread of Boost.Asio, each wait bounded by its timer.
#include "tools/serve/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>

#include "tools/platform.h"
#include "tools/serve/head_scanner.h"
#include "tools/serve/http_rules.h"
#include "tools/serve/limits.h"

namespace serve {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// Serves HTTP/1.0 and 1.1 connections from one io_context that a single thread runs, and hands
// admitted requests to the application. A socket goes from accept through take into a Connection,
// which reads a head, has it admitted, reads the body and dispatches it; the answer then leads to
// the next request, to a lingering close, or to an event stream. The phase says who may touch a
// connection, and handlers check it before they act, since they can run after a close. bind has to
// come before start, which accepts on the sockets bound by then, and stop joins the thread before
// it closes anything.
std::string statusLine(int version, int status) {
    const auto reason = boost::beast::http::obsolete_reason(
        static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
    return std::string(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " " +
           std::string(reason.data(), reason.size()) + "\r\n";
}

// On every answer: nothing of it kept by a cache, its type taken as given, and a cache told that
// the CORS headers depend on the origin (and on `alsoVaries`, where the answer names one).
std::string commonHeaders(const std::string& alsoVaries = std::string()) {
    return "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nVary: Origin" +
           (alsoVaries.empty() ? std::string() : ", " + alsoVaries) + "\r\n";
}

// Whether the request lets its connection carry the next one: HTTP/1.1 unless it says close.
bool keepsAlive(const RequestHead& head) {
    // HTTP/1.0 connections close after one answer, even when the client asks to keep them alive.
    if (head.version != 11) {
        return false;
    }
    const std::string connection = head.value("Connection");
    std::string::size_type begin = 0;
    // The <= gives an empty value one pass with an empty token. After the last token begin is size
    // + 1, which ends the loop. "keep-alive, Close" gives "keep-alive", then "Close", which
    // matches whatever its case.
    while (begin <= connection.size()) {
        std::string::size_type end = connection.find(',', begin);
        if (end == std::string::npos) {
            end = connection.size();
        }
        std::string token = connection.substr(begin, end - begin);
        token.erase(0, token.find_first_not_of(" \t"));
        // A token of blanks alone is empty by now; npos + 1 is 0, so this erase stays in range.
        token.erase(token.find_last_not_of(" \t") + 1);
        if (equalIgnoringCase(token, "close")) {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

// A null head stands for a request that could not be read, whose method, target and origin are
// shown as "-". Text from the client passes through loggable before it is printed.
void logRequest(const RequestHead* head, int status) {
    const std::string origin = head != nullptr ? head->value("Origin") : std::string();
    std::fprintf(stderr, "idr210: %s %s %d %s\n",
                 head != nullptr ? loggable(head->method).c_str() : "-",
                 head != nullptr ? loggable(head->target).c_str() : "-", status,
                 origin.empty() ? "-" : loggable(origin).c_str());
}

}  // namespace

// Impl needs only the name here, as it holds its connections by pointer; Connection's inline code
// needs Impl complete and so comes after it.
class Connection;

// Owns what the server's connections share: the io_context, the rules and the application, which
// is held by reference and has to outlive the server.
class HttpServer::Impl {
public:
    explicit Impl(Application& application) : application_(application) {}

    Bound bind(const std::vector<std::string>& bindHosts, int port, bool ipv6Optional);
    void start(Rules rules);
    void stop();

    void forget(const Connection* connection);

    Application& application_;
    asio::io_context io_;
    Rules rules_;

private:
    bool bindAll(const std::vector<std::string>& bindHosts, int port, bool ipv6Optional,
                 Bound& bound);
    void accept(tcp::acceptor& acceptor);
    void take(tcp::socket socket);

    // These members come after io_ and so are destroyed before it, as sockets must not outlive
    // their context. The pointers keep each acceptor at one address, which the accept handlers
    // hold by reference.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    // Keeps connections alive between their handlers; its size is what take holds against
    // kMaxConnections.
    std::list<std::shared_ptr<Connection>> connections_;
    std::thread thread_;
};

// One client's connection, from its first byte to its close. Pending operations hold a shared
// pointer to it, so after close it lives on until their handlers have run. Its members belong to
// the server's thread, except during Working, when answerFromWorker may use them without a lock.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io_) {
        // A write from a worker (answerFromWorker) gives up rather than waits.
        ErrorCode ignored;
        socket_.non_blocking(true, ignored);
    }

    // Apart from the constructor, because shared_from_this works only once a shared_ptr owns the
    // object.
    void begin() { becomeIdle(); }

    // Whether it waits without a complete request: for its first bytes, its head or its body,
    // or lingers after its last answer.
    bool evictable() const {
        return phase_ == Phase::Idle || phase_ == Phase::Head || phase_ == Phase::Body ||
               phase_ == Phase::Lingering;
    }
    // Set on becoming idle and on lingering, not on the arrival of bytes: a client that sends its
    // head slowly counts as waiting since it was idle.
    Clock::time_point waitingSince() const { return waitingSince_; }

    // May be called more than once. Closed is set first, so that handlers which the cancelled
    // operations still bring find it and return. forget drops the list's pointer, so a caller
    // needs a shared pointer of its own to outlast this call.
    void close() {
        if (phase_ == Phase::Closed) {
            return;
        }
        phase_ = Phase::Closed;
        ErrorCode ignored;
        timer_.cancel();
        socket_.close(ignored);
        stream_.reset();
        server_.forget(this);
    }

    // On the server's thread: the application's answer to the request being worked on.
    void answer(Answer answer) {
        if (phase_ != Phase::Working) {
            return;
        }
        ++requests_;
        // With a kRequestsPerConnection of N, the Nth answer is the one that says "Connection:
        // close".
        const bool last = !keepAlive_ || requests_ >= kRequestsPerConnection;
        send(std::move(answer), last);
    }

    // On the thread that made the answer, a worker's or the server's, while the connection waits
    // for it and the server's thread leaves it alone: as much of the answer as the socket takes at
    // once goes out from here, which spares the client the wait for the server's thread to wake.
    // The rest, and what follows, is the server's thread's.
    void answerFromWorker(Answer answer) {
        // No lock guards these members. What keeps the threads apart is that the server's thread
        // starts no read and lets no timer act while the phase is Working, and gets the connection
        // back only through the post below.
        ++requests_;
        const bool last = !keepAlive_ || requests_ >= kRequestsPerConnection;
        logRequest(&head_, answer.status);
        outHead_ = headOf(answer, last);
        outBody_ = std::move(answer.body);
        ErrorCode error;
        std::size_t sent = 0;
        const std::size_t total = outHead_.size() + outBody_.size();
        // Ends when all is sent or at the first error, would_block among them, which means only
        // that the socket's send buffer is full.
        while (sent < total && !error) {
            sent += socket_.write_some(unsent(sent), error);
        }
        // The outcome travels by value, and the phase changes only on the server's thread.
        asio::post(server_.io_, [self = shared_from_this(), sent, error, last] {
            if (self->phase_ != Phase::Working) {
                return;
            }
            if (error && error != asio::error::would_block) {
                self->close();
                return;
            }
            self->phase_ = Phase::Writing;
            // Called even when all bytes are out: the write of nothing then completes at once and
            // leads to the same next step.
            self->finishWrite(sent, last);
        });
    }

    // On the server's thread: the stream may have something to send.
    void pump() {
        // One write at a time, since outBody_ holds the bytes under way. A call dropped here loses
        // nothing, as streamWritten pumps again.
        if (phase_ != Phase::Streaming || writing_) {
            return;
        }
        std::string events;
        EventSource::Take taken = EventSource::Take::Nothing;
        std::string data;
        // Gathers all that is ready into one write. If the stream ends right behind its data, the
        // data goes first, and the pump after that write asks again and meets the end.
        while ((taken = stream_->take(data)) == EventSource::Take::Data) {
            events += data;
        }
        if (!events.empty()) {
            writeStream(std::move(events), false);
        } else if (taken == EventSource::Take::Ended) {
            writeStream(std::string(), true);
        }
    }

private:
    // The usual path is Idle, Head, Body, Working, Writing and back to Idle, or to Lingering after
    // the last answer. A refusal goes to Writing from Head, an event stream from Working to
    // Streaming and then Lingering. Closed is final.
    enum class Phase { Idle, Head, Body, Working, Writing, Streaming, Lingering, Closed };

    // A connection has one deadline at a time: expires_at cancels the wait before it. A wait whose
    // handler was already queued still comes without an error, so the clock decides: with the old
    // deadline at 10 s and the new one at 15 s, a handler run at 11 s does nothing.
    void arm(Clock::time_point deadline) {
        deadline_ = deadline;
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](const ErrorCode& error) {
            // A wait that ended before it was armed anew is no expiry of the new deadline.
            if (!error && Clock::now() >= self->deadline_) {
                self->expired();
            }
        });
    }

    void expired() {
        // A wait that ended as the request was complete: the connection is the worker's now.
        if (phase_ == Phase::Working) {
            return;
        }
        // A quiet stream gets a line that starts with a colon, which event stream clients ignore,
        // and the connection stays in use. With a write under way the expiry means that the client
        // did not take it in time, and the connection closes.
        if (phase_ == Phase::Streaming && !writing_) {
            writeStream(": keep-alive\n\n", false);
            return;
        }
        close();
    }

    void becomeIdle() {
        phase_ = Phase::Idle;
        waitingSince_ = Clock::now();
        // Bytes of a next request that came along with the last one are worked on at once; waiting
        // for a read could stall, as the client may have nothing more to send.
        if (size_ > 0) {
            beginHead();
            process();
            return;
        }
        arm(waitingSince_ + kIdleTime);
        awaitBytes();
    }

    // The deadline runs from the head's first bytes and is not moved by later reads, so a head
    // that trickles in still has to be whole within kHeadTime.
    void beginHead() {
        phase_ = Phase::Head;
        arm(Clock::now() + kHeadTime);
    }

    // Adds to what in_ already holds. There has to be room left, or the read would complete with
    // nothing: the scanner refuses a head beyond kMaxHeadBytes, and a body fits as long as its
    // admitted length is at most kMaxBody.
    void awaitBytes() {
        socket_.async_read_some(
            asio::buffer(in_.data() + size_, in_.size() - size_),
            [self = shared_from_this()](const ErrorCode& error, std::size_t got) {
                if (self->phase_ == Phase::Closed) {
                    return;
                }
                if (error) {
                    self->close();
                    return;
                }
                self->size_ += got;
                if (self->phase_ == Phase::Idle) {
                    self->beginHead();
                }
                self->process();
            });
    }

    // Runs after each read and takes the request as far as its bytes allow. A complete head falls
    // through to the body check, so a request that came whole is dispatched in the same call.
    void process() {
        if (phase_ == Phase::Head) {
            const HeadScanner::Result scanned = scanner_.scan(std::string_view(in_.data(), size_));
            if (scanned.state == HeadScanner::State::Incomplete) {
                awaitBytes();
                return;
            }
            if (scanned.state == HeadScanner::State::Refused) {
                refuse(scanned.status, scanned.reason);
                return;
            }
            headBytes_ = scanned.headBytes;
            std::string why;
            std::optional<RequestHead> head =
                parseHead(std::string_view(in_.data(), headBytes_), why);
            if (!head) {
                refuse(400, "the request cannot be understood: " + why);
                return;
            }
            head_ = std::move(*head);
            verdict_ = admit(head_, server_.rules_);
            if (!verdict_.admitted) {
                // A refusal is the last answer: the refused request's bytes are still in in_, and
                // no next request is looked for behind them.
                send(server_.application_.refused(verdict_), true, &head_);
                return;
            }
            keepAlive_ = keepsAlive(head_);
            phase_ = Phase::Body;
            arm(Clock::now() + kBodyTime);
            // The interim answer is skipped when the whole body is here already. writeContinue
            // goes on to read by itself, hence the return.
            if (verdict_.expectContinue && size_ - headBytes_ < verdict_.bodyLength) {
                writeContinue();
                return;
            }
        }
        // size_ is at least headBytes_ here, so the difference cannot wrap. With a head of 120
        // bytes, a body of 50 and size_ 150, 30 is less than 50 and it reads on.
        if (size_ - headBytes_ < verdict_.bodyLength) {
            awaitBytes();
            return;
        }
        dispatch();
    }

    void writeContinue() {
        // Static, because the buffer has to last until the write completes. The body's deadline,
        // armed before, covers this write too.
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue),
                          [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                              if (self->phase_ == Phase::Closed) {
                                  return;
                              }
                              if (error) {
                                  self->close();
                                  return;
                              }
                              self->awaitBytes();
                          });
    }

    // Takes the request out of in_ and readies the members for the next one before the application
    // is called, since from then on a worker may be using the connection.
    void dispatch() {
        Request request;
        request.head = head_;
        request.route = verdict_.route;
        request.body.assign(in_.data() + headBytes_, verdict_.bodyLength);
        const std::size_t used = headBytes_ + verdict_.bodyLength;
        // Moves what follows the request to the front: with size_ 200, a head of 120 and a body of
        // 50, 170 bytes are used and 30 remain. The ranges may overlap, so memcpy would not do.
        std::memmove(in_.data(), in_.data() + used, size_ - used);
        size_ -= used;
        headBytes_ = 0;
        // A scanner that is complete repeats its result, so the next head needs a new one.
        scanner_ = HeadScanner();
        // Before handle, whose callback may come from another thread at once. Working has no
        // deadline: the time the application takes is not bounded here.
        phase_ = Phase::Working;
        timer_.cancel();
        // An admitted request without a route is answered here and does not reach the application.
        if (verdict_.route == nullptr) {
            Answer preflight;
            preflight.status = verdict_.status;
            preflight.headers.emplace_back("Allow", verdict_.allow);
            if (!verdict_.allowOrigin.empty()) {
                preflight.headers.emplace_back("Access-Control-Allow-Origin", verdict_.allowOrigin);
                // Only the first method is named: an allow of "POST, OPTIONS" gives "POST".
                // Without a comma find gives npos and the whole text is used.
                preflight.headers.emplace_back("Access-Control-Allow-Methods",
                                               verdict_.allow.substr(0, verdict_.allow.find(',')));
                preflight.headers.emplace_back("Access-Control-Allow-Headers",
                                               "Authorization, Content-Type");
                preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
                preflight.headers.emplace_back("Access-Control-Max-Age", "600");
            }
            answer(std::move(preflight));
            return;
        }
        // Weak, so that a callback the application still holds does not keep a closed connection
        // alive.
        const std::weak_ptr<Connection> weak = shared_from_this();
        asio::io_context& io = server_.io_;
        if (std::string(verdict_.route->path) == "/v1/events") {
            // The callback only posts, so pump runs on the server's thread whichever thread gives
            // the notice. One that comes before the stream has begun waits in the queue until this
            // function is done.
            auto opened = server_.application_.openStream(request, [weak, &io] {
                asio::post(io, [weak] {
                    if (const auto self = weak.lock()) {
                        self->pump();
                    }
                });
            });
            if (auto* refusal = std::get_if<Answer>(&opened)) {
                if (!verdict_.allowOrigin.empty()) {
                    refusal->headers.emplace_back("Access-Control-Allow-Origin",
                                                  verdict_.allowOrigin);
                }
                answer(std::move(*refusal));
            } else {
                beginStream(std::move(std::get<std::unique_ptr<EventSource>>(opened)));
            }
            return;
        }
        // Copied into the callback, which may run on a worker and needs the origin even before it
        // knows whether the connection still exists.
        const std::string allowOrigin = verdict_.allowOrigin;
        server_.application_.handle(std::move(request), [weak, allowOrigin](Answer answer) {
            if (!allowOrigin.empty()) {
                answer.headers.emplace_back("Access-Control-Allow-Origin", allowOrigin);
            }
            // If the connection is gone, the answer is dropped.
            if (const auto self = weak.lock()) {
                self->answerFromWorker(std::move(answer));
            }
        });
    }

    // The answer's bytes from `sent` on: what is left of the head, then of the body.
    std::array<asio::const_buffer, 2> unsent(std::size_t sent) const {
        // With a head of 100 bytes and a body of 50, sent 40 leaves 60 of the head and the whole
        // body; sent 120 leaves none of the head and the body from 20 on. The buffers point into
        // outHead_ and outBody_, which must not change until the write ends.
        const std::size_t ofHead = std::min(sent, outHead_.size());
        return {asio::buffer(outHead_) + ofHead, asio::buffer(outBody_) + (sent - ofHead)};
    }

    // The answer's rest from `sent` on, then the next request or, after the last, the lingering
    // close.
    void finishWrite(std::size_t sent, bool last) {
        // One deadline for all that is left; progress in between does not extend it.
        arm(Clock::now() + kWriteTime);
        asio::async_write(socket_, unsent(sent),
                          [self = shared_from_this(), last](const ErrorCode& error, std::size_t) {
                              if (self->phase_ == Phase::Closed) {
                                  return;
                              }
                              if (error) {
                                  self->close();
                              } else if (last) {
                                  self->linger();
                              } else {
                                  self->becomeIdle();
                              }
                          });
    }

    void refuse(int status, const std::string& reason) {
        Verdict verdict;
        verdict.status = status;
        verdict.message = reason;
        // The null head has the request logged as "-": none was understood, and head_ may still
        // hold the one before.
        send(server_.application_.refused(verdict), true, nullptr);
    }

    std::string headOf(const Answer& answer, bool last) const {
        // Any version but 10 is answered as HTTP/1.1.
        std::string head = statusLine(head_.version == 10 ? 10 : 11, answer.status);
        head += commonHeaders(answer.alsoVaries);
        if (!answer.type.empty()) {
            head += "Content-Type: " + answer.type + "\r\n";
        }
        // HTTP gives these two statuses no body, so no length is stated for them.
        if (answer.status != 204 && answer.status != 304) {
            head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        }
        for (const auto& [name, value] : answer.headers) {
            head += name + ": " + value + "\r\n";
        }
        // A kept connection tells the client its idle time in whole seconds, so that it can avoid
        // reusing one about to close.
        head += last
                    ? "Connection: close\r\n"
                    : "Keep-Alive: timeout=" +
                          std::to_string(
                              std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count()) +
                          "\r\n";
        head += "\r\n";
        return head;
    }

    // The answer, then the next request or, after the last, the lingering close.
    void send(Answer answer, bool last, const RequestHead* logged = nullptr) {
        // Outside Working head_ may be an earlier request's, so it is logged only in that phase or
        // when the caller passes it. This is why the phase changes after the log line.
        logRequest(logged != nullptr ? logged : (phase_ == Phase::Working ? &head_ : nullptr),
                   answer.status);
        phase_ = Phase::Writing;
        outHead_ = headOf(answer, last);
        outBody_ = std::move(answer.body);
        finishWrite(0, last);
    }

    // The sending side shut, and what still comes dropped unread, until the client closes its
    // side or the time is up.
    void linger() {
        phase_ = Phase::Lingering;
        waitingSince_ = Clock::now();
        ErrorCode ignored;
        // Closing with unread input can make TCP send a reset, which may cost the client the end
        // of the answer. So only the sending side is shut here, and drain reads on until the
        // client closes.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        // Armed once and not renewed by drain, so a client that keeps sending cannot hold the
        // connection beyond kLingerTime.
        arm(waitingSince_ + kLingerTime);
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(in_),
                                [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                    if (self->phase_ != Phase::Lingering) {
                                        return;
                                    }
                                    if (error) {
                                        self->close();
                                    } else {
                                        self->drain();
                                    }
                                });
    }

    void beginStream(std::unique_ptr<EventSource> stream) {
        logRequest(&head_, 200);
        stream_ = std::move(stream);
        // HTTP/1.0 knows no chunks; there the end of the connection marks the end of the stream.
        chunked_ = head_.version == 11;
        phase_ = Phase::Streaming;
        std::string head = statusLine(head_.version, 200);
        // An event stream is UTF-8 by definition; said all the same, for clients that decode by
        // the charset alone.
        head += "Content-Type: text/event-stream; charset=utf-8\r\n";
        head += commonHeaders();
        if (!verdict_.allowOrigin.empty()) {
            head += "Access-Control-Allow-Origin: " + verdict_.allowOrigin + "\r\n";
        }
        head += chunked_ ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n";
        head += "\r\n";
        // Keeps pump from starting a write while the head is still going out; streamWritten then
        // pumps what has gathered meanwhile.
        writing_ = true;
        outHead_ = std::move(head);
        arm(Clock::now() + kWriteTime);
        asio::async_write(socket_, asio::buffer(outHead_),
                          [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                              self->streamWritten(error, false);
                          });
        // This read runs beside the stream's writes. It may overwrite in_, as no further request
        // is taken after a stream.
        watchForLeave();
    }

    // A page that goes closes its side: its place is freed at once, not at the next write.
    void watchForLeave() {
        socket_.async_read_some(asio::buffer(in_),
                                [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                    if (self->phase_ != Phase::Streaming) {
                                        return;
                                    }
                                    if (error) {
                                        self->close();
                                    } else {
                                        self->watchForLeave();
                                    }
                                });
    }

    void writeStream(std::string events, bool end) {
        outBody_.clear();
        if (chunked_) {
            // Empty events must not become a chunk, since a chunk of size 0 ends the body.
            if (!events.empty()) {
                // Room for 16 hex digits, CRLF and the closing NUL, 19 in all. Events of 26 bytes
                // give "1a\r\n".
                char size[20];
                std::snprintf(size, sizeof size, "%zx\r\n", events.size());
                outBody_ = size + events + "\r\n";
            }
            if (end) {
                outBody_ += "0\r\n\r\n";
            }
        } else {
            outBody_ = std::move(events);
        }
        // Until streamWritten clears this, outBody_ belongs to the write under way.
        writing_ = true;
        arm(Clock::now() + kWriteTime);
        asio::async_write(socket_, asio::buffer(outBody_),
                          [self = shared_from_this(), end](const ErrorCode& error, std::size_t) {
                              self->streamWritten(error, end);
                          });
    }

    void streamWritten(const ErrorCode& error, bool end) {
        if (phase_ != Phase::Streaming) {
            return;
        }
        // Cleared before pump is called below, which would otherwise return at once.
        writing_ = false;
        if (error) {
            close();
            return;
        }
        if (end) {
            stream_.reset();
            // The read of watchForLeave may still be pending; its handler finds the phase changed
            // and returns, and drain carries on.
            linger();
            return;
        }
        // From here the timer measures the stream's silence. If pump finds something to send,
        // writeStream arms it anew for the write.
        arm(Clock::now() + kEventKeepAlive);
        pump();
    }

    HttpServer::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Clock::time_point deadline_;
    Phase phase_ = Phase::Idle;
    Clock::time_point waitingSince_;
    // What came and is not yet taken: at most a head and a body.
    std::array<char, kMaxHeadBytes + kMaxBody> in_{};
    // How many bytes of in_ are filled, from its front; the next read adds behind them.
    std::size_t size_ = 0;
    HeadScanner scanner_;
    std::size_t headBytes_ = 0;
    RequestHead head_;
    Verdict verdict_;
    bool keepAlive_ = false;
    std::size_t requests_ = 0;
    // These two hold the bytes of the write under way and have to stay as they are until it
    // completes.
    std::string outHead_;
    std::string outBody_;
    std::unique_ptr<EventSource> stream_;
    bool chunked_ = false;
    bool writing_ = false;
};

Bound HttpServer::Impl::bind(const std::vector<std::string>& bindHosts, int port,
                             bool ipv6Optional) {
    Bound bound;
    // Port 0 takes the first address's free port for the others too, which another program may
    // hold on them: then another free port.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // False comes back only for port 0; with a fixed port bindAll either succeeds or throws on
        // the first attempt.
        if (bindAll(bindHosts, port, ipv6Optional, bound)) {
            return bound;
        }
    }
    throw std::runtime_error("no port was free on every address");
}

bool HttpServer::Impl::bindAll(const std::vector<std::string>& bindHosts, int port,
                               bool ipv6Optional, Bound& bound) {
    // Drops the sockets of a failed attempt, so that the next one starts with none bound.
    acceptors_.clear();
    bound = Bound();
    bound.port = port;
    for (const std::string& host : bindHosts) {
        const asio::ip::address address = asio::ip::make_address(host);
        // With port 0 the first address may get 50123; bound.port then holds it, and the next
        // address is bound to 50123 as well.
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(bound.port));
        auto acceptor = std::make_unique<tcp::acceptor>(io_);
        ErrorCode error;
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            // Not the reuse of the library's default: a second server could bind the port
            // beside this one on some systems and take some of its connections.
            platform::keepPortExclusive(static_cast<std::uintptr_t>(acceptor->native_handle()));
            if (address.is_v6()) {
                // Has to be set before bind. The socket then takes IPv6 alone and leaves IPv4 to a
                // socket of its own.
                acceptor->set_option(asio::ip::v6_only(true), error);
            }
        }
        if (!error) {
            acceptor->bind(endpoint, error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            // A system without IPv6 is no failure when the caller says so: the address is left out
            // of both urlHosts and acceptors_.
            if (address.is_v6() && ipv6Optional &&
                (error == boost::system::errc::address_not_available ||
                 error == asio::error::address_family_not_supported)) {
                continue;
            }
            // Worth another attempt only if the system chose the port for an earlier address; a
            // port the caller named would be just as taken the next time.
            if (port == 0 && !acceptors_.empty() && error == asio::error::address_in_use) {
                return false;
            }
            throw std::runtime_error(error.message());
        }
        if (bound.port == 0) {
            bound.port = acceptor->local_endpoint().port();
        }
        bound.urlHosts.push_back(address.is_v6() ? "[" + host + "]" : host);
        acceptors_.push_back(std::move(acceptor));
    }
    return true;
}

void HttpServer::Impl::start(Rules rules) {
    rules_ = std::move(rules);
    for (const auto& acceptor : acceptors_) {
        accept(*acceptor);
    }
    // Started last, so the thread sees the rules and the accepts in place. The pending accepts
    // also keep run from returning for lack of work.
    thread_ = std::thread([this] { io_.run(); });
}

void HttpServer::Impl::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const ErrorCode& error, tcp::socket socket) {
        if (!acceptor.is_open()) {
            return;
        }
        if (!error) {
            take(std::move(socket));
            accept(acceptor);
            return;
        }
        // Out of descriptors, or a connection reset before it was taken: again a moment later.
        auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
        // The handler holds pause, as destroying the timer would cancel its wait. The delay keeps
        // a lasting error from turning into a busy loop.
        pause->async_wait([this, &acceptor, pause](const ErrorCode&) {
            if (acceptor.is_open()) {
                accept(acceptor);
            }
        });
    });
}

void HttpServer::Impl::take(tcp::socket socket) {
    // At the limit, the evictable connection that has waited longest makes room. If none is
    // evictable, the new socket is closed instead.
    if (connections_.size() >= kMaxConnections) {
        std::shared_ptr<Connection> longest;
        for (const auto& connection : connections_) {
            if (connection->evictable() &&
                (longest == nullptr || connection->waitingSince() < longest->waitingSince())) {
                longest = connection;
            }
        }
        if (longest == nullptr) {
            ErrorCode ignored;
            socket.close(ignored);
            return;
        }
        // close calls forget, which takes the connection off the list, so the count is below the
        // limit again before the new one is added.
        longest->close();
    }
    ErrorCode ignored;
    // An answer's head and body go out together; Nagle's algorithm would hold a small answer
    // back for the client's delayed acknowledgement, some 40 ms on loopback.
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    // Listed before begin, so that the connection is already owned and counted when its first
    // operations start.
    connections_.push_back(connection);
    connection->begin();
}

void HttpServer::Impl::forget(const Connection* connection) {
    connections_.remove_if([connection](const auto& held) { return held.get() == connection; });
}

// Stops the loop and joins its thread first, so that acceptors and connections are then closed
// with no handler running beside them. A second call, such as the destructor's after stop, finds
// nothing left to join. It must not run on the server's own thread, which cannot join itself.
void HttpServer::Impl::stop() {
    io_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const auto& acceptor : acceptors_) {
        ErrorCode ignored;
        acceptor->close(ignored);
    }
    // A copy, because each close removes its connection from connections_ while this loop is going
    // through them.
    const std::list<std::shared_ptr<Connection>> open = connections_;
    for (const auto& connection : open) {
        connection->close();
    }
}

HttpServer::HttpServer(Application& application) : impl_(std::make_unique<Impl>(application)) {}

// The thread has to be joined before Impl goes: destroying a std::thread that is still joinable
// ends the program.
HttpServer::~HttpServer() {
    impl_->stop();
}

Bound HttpServer::bind(const std::vector<std::string>& bindHosts, int port, bool ipv6Optional) {
    return impl_->bind(bindHosts, port, ipv6Optional);
}

void HttpServer::start(Rules rules) {
    impl_->start(std::move(rules));
}

void HttpServer::stop() {
    impl_->stop();
}

}  // namespace serve

// The service: cpp-httplib's server on a loopback address, every request checked before the
// device is touched, the device's operations one at a time.
#include "tools/serve/serve.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/exit_codes.h"
#include "tools/output.h"
#include "tools/platform.h"
#include "tools/serve/event_hub.h"
#include "tools/serve/registration_page.h"
#include "tools/serve/token_file.h"

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// A request body holds at most a small JSON object.
constexpr std::size_t kMaxBody = 4096;
// Every header's name and value together.
constexpr std::size_t kMaxHeaderBytes = 16384;
// Connections served at once, and accepted ones waiting for a worker; more wait to be accepted
// (Workers).
constexpr std::size_t kWorkers = 24;
constexpr std::size_t kWaitingConnections = 64;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 20;
// How long a request waits for the device while another operation holds it.
constexpr auto kDeviceWait = std::chrono::seconds(10);
constexpr std::uintmax_t kMaxPortrait = 1U << 20;
constexpr int kDefaultBeep = 100;
constexpr int kMaxBeep = 10000;
// Pages listening to /v1/events at once, and the events one may fall behind by.
constexpr std::size_t kMaxListeners = 8;
constexpr std::size_t kMaxQueuedEvents = 16;
// The system's send buffer of each connection (Linux keeps twice this). Left to itself it grows
// to megabytes, which a page that stops reading its event stream would fill unseen for hours of
// placements; bounded, it is full within a few events, and the listener's queue bound or the write
// timeout then drops the listener.
constexpr int kSendBuffer = 64 * 1024;
// A comment on a quiet event stream, so that proxies and the page's browser keep it open.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a quiet event stream looks whether its page is still there.
constexpr auto kLeaveCheck = std::chrono::milliseconds(500);
// Between two quiet serial-number queries of the event poller, as a watch polls by default.
constexpr auto kPollInterval = std::chrono::milliseconds(300);
// How often the main thread looks for a stop signal.
constexpr int kStopPollMs = 100;

struct Route {
    const char* path;
    const char* method;
};

constexpr Route kRoutes[] = {
    {"/", "GET"},       {"/v1/device", "GET"}, {"/v1/read", "POST"},
    {"/v1/uid", "GET"}, {"/v1/beep", "POST"},  {"/v1/events", "GET"},
};

// A request answered with an error object: the HTTP status, and the code as the program's exit
// codes name the failure.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, ExitCode code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(code) {}
    int status() const { return status_; }
    ExitCode code() const { return code_; }

private:
    int status_;
    ExitCode code_;
};

int statusOf(ExitCode code) {
    switch (code) {
        case kNoCard:
            return 409;
        case kReadFailed:
            return 502;
        default:
            return 500;
    }
}

// On every answer: nothing of it kept by a cache, its type taken as given, and a cache told
// that the CORS headers depend on the origin.
void addCommonHeaders(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Vary", "Origin");
}

void answerJson(httplib::Response& response, int status, const json& object) {
    response.status = status;
    response.set_content(object.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

void answerError(httplib::Response& response, int status, ExitCode code,
                 const std::string& message) {
    answerJson(response, status, errorJson(code, message));
}

// What the library's own refusals say (a body too large, a request it cannot parse).
std::string statusMessage(int status) {
    switch (status) {
        case 400:
            return "the request cannot be understood";
        case 413:
            return "the request body is larger than " + std::to_string(kMaxBody) + " bytes";
        case 414:
            return "the request's path is too long";
        default:
            return "the request failed with HTTP status " + std::to_string(status);
    }
}

const Route* routeOf(const std::string& path) {
    for (const Route& route : kRoutes) {
        if (path == route.path) {
            return &route;
        }
    }
    return nullptr;
}

std::size_t headerBytes(const httplib::Request& request) {
    std::size_t bytes = 0;
    for (const auto& [name, value] : request.headers) {
        bytes += name.size() + value.size();
    }
    return bytes;
}

// The request body as a JSON object with only the keys in `keys`; an empty body is an empty
// object.
json bodyObject(const httplib::Request& request, std::initializer_list<const char*> keys) {
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return json::object();
    }
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        throw HttpError(400, kUsage, "the request body is not a JSON object");
    }
    for (const auto& item : body.items()) {
        if (std::find_if(keys.begin(), keys.end(),
                         [&](const char* key) { return item.key() == key; }) == keys.end()) {
            throw HttpError(400, kUsage, "the request body has an unknown key");
        }
    }
    return body;
}

HW_CARD_TYPE cardTypeOf(const httplib::Request& request) {
    const json body = bodyObject(request, {"type"});
    const json type = body.value("type", json("identity"));
    if (type == "identity") {
        return HW_CARD_2NDID;
    }
    if (type == "ic") {
        return HW_CARD_IC;
    }
    throw HttpError(400, kUsage, "\"type\" takes \"identity\" or \"ic\"");
}

int beepDurationOf(const httplib::Request& request) {
    const json body = bodyObject(request, {"duration"});
    const json duration = body.value("duration", json(kDefaultBeep));
    if (!duration.is_number_integer() || duration.get<long long>() < 1 ||
        duration.get<long long>() > kMaxBeep) {
        throw HttpError(400, kUsage,
                        "\"duration\" takes a whole number from 1 to " + std::to_string(kMaxBeep));
    }
    return duration.get<int>();
}

// The portrait file the read saved, as a data URL; empty when it cannot be read.
std::string portraitData(const CardRead& card) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(card.portrait, error);
    if (error || size > kMaxPortrait) {
        return std::string();
    }
    std::ifstream file(card.portrait, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (bytes.size() != size) {
        return std::string();
    }
    return "data:image/bmp;base64," + serve::base64(bytes);
}

// A card as `read --json` shows it, the portrait's path replaced by the bitmap itself: a page
// cannot open a file of this computer, and no path of the service serves one. A portrait that
// was not saved is null, with portrait_saved false.
json cardWithPortrait(const CardRead& card) {
    json object = cardJson(card);
    if (card.portrait.empty()) {
        return object;
    }
    const std::string data = card.portraitSaved ? portraitData(card) : std::string();
    object["portrait"] = data.empty() ? json(nullptr) : json(data);
    object["portrait_saved"] = !data.empty();
    return object;
}

// The workers that serve the connections, and a bounded queue of accepted connections waiting for
// one of them. cpp-httplib's own pool queues every connection accepted, without bound: a program
// that opens idle connections by the thousand would have the service hold as many descriptors,
// and the module none left for a portrait. Here the rest wait to be accepted, in the system's
// backlog. The queue lets the clients of a busy moment wait for their turn in order, where the
// system's small backlog would drop their connections and have them try again seconds later.
class Workers : public httplib::TaskQueue {
public:
    Workers(std::size_t count, std::size_t waiting) : bound_(count + waiting) {
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }

    void enqueue(std::function<void()> job) override {
        std::unique_lock<std::mutex> hold(lock_);
        free_.wait(hold, [this] { return taken_ < bound_; });
        ++taken_;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        while (true) {
            ready_.wait(hold, [this] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            hold.unlock();
            job();
            hold.lock();
            --taken_;
            free_.notify_one();
        }
    }

    // The connections served and waiting together.
    const std::size_t bound_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable free_;
    std::deque<std::function<void()>> jobs_;
    // The connections being served or waiting for a worker.
    std::size_t taken_ = 0;
    bool ending_ = false;
};

// The device, one operation at a time; a request waits for the one before it, within bounds.
class Device {
public:
    explicit Device(HostSession& session) : session_(session) {}

    template <typename Work>
    json use(Work work) {
        std::unique_lock<std::timed_mutex> hold(lock_, kDeviceWait);
        if (!hold.owns_lock()) {
            throw HttpError(503, kUnexpected, "the reader is busy; try again");
        }
        return work(session_);
    }

    // The event poller's turn, which waits as long as the request before it takes.
    template <typename Work>
    void useWaiting(Work work) {
        const std::lock_guard<std::timed_mutex> hold(lock_);
        work(session_);
    }

private:
    HostSession& session_;
    std::timed_mutex lock_;
};

class Service {
public:
    Service(HostSession& session, const ServeSettings& settings)
        : device_(session), settings_(settings), hub_(kMaxListeners, kMaxQueuedEvents) {}

    // Binds the address; answers the port.
    int bind() {
        const serve::ListenAddress& address = settings_.address;
        int port = address.port;
        if (port == 0) {
            port = server_.bind_to_any_port(address.bindHost);
        } else if (!server_.bind_to_port(address.bindHost, port)) {
            port = -1;
        }
        if (port <= 0) {
            throw Failure(kUsage, "cannot listen on " + address.urlHost + ":" +
                                      std::to_string(address.port) +
                                      " (another program may hold the port; --listen names "
                                      "another)");
        }
        admission_.emplace(address, port, settings_.allowOrigins);
        return port;
    }

    void configure() {
        server_.new_task_queue = [] { return new Workers(kWorkers, kWaitingConnections); };
        // An answer's head and body go out as two writes; Nagle's algorithm would hold the body
        // back for the client's delayed acknowledgement, some 40 ms on loopback.
        server_.set_tcp_nodelay(true);
        // The listening socket's, taken over by every connection accepted on it. Not the
        // library's default options, with which on Linux a second server binds the port beside
        // this one (SO_REUSEPORT) and takes some of its connections.
        server_.set_socket_options([](socket_t socket) {
            platform::keepPortExclusive(static_cast<std::uintptr_t>(socket));
            setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSendBuffer),
                       sizeof kSendBuffer);
        });
        server_.set_payload_max_length(kMaxBody);
        server_.set_read_timeout(kReadTimeoutSeconds, 0);
        server_.set_write_timeout(kWriteTimeoutSeconds, 0);
        server_.set_keep_alive_timeout(kKeepAliveSeconds);
        server_.set_keep_alive_max_count(kKeepAliveRequests);
        server_.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                return admit(request, response);
            });
        // A refusal of the library's own, made before the request was admitted or after (a body
        // too large): the common headers once, whichever.
        server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
            if (response.body.empty()) {
                if (!response.has_header("Vary")) {
                    addCommonHeaders(response);
                }
                answerError(response, response.status, kUsage, statusMessage(response.status));
            }
        });
        server_.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            const std::string origin = request.get_header_value("Origin");
            std::fprintf(stderr, "idr210: %s %s %d %s\n", serve::loggable(request.method).c_str(),
                         serve::loggable(request.path).c_str(), response.status,
                         origin.empty() ? "-" : serve::loggable(origin).c_str());
        });
        handle("/v1/device", [this](const httplib::Request&) {
            return device_.use([](HostSession& session) { return infoJson(deviceInfo(session)); });
        });
        handle("/v1/read", [this](const httplib::Request& request) {
            const HW_CARD_TYPE type = cardTypeOf(request);
            return device_.use([type](HostSession& session) {
                return cardWithPortrait(readCardOrFail(session, type, false));
            });
        });
        handle("/v1/uid", [this](const httplib::Request&) {
            return device_.use(
                [](HostSession& session) { return uidJson(readUidOrFail(session)); });
        });
        handle("/v1/beep", [this](const httplib::Request& request) {
            const int duration = beepDurationOf(request);
            return device_.use([duration](HostSession& session) {
                session.hardware().beep(duration);
                return json();
            });
        });
        handleEvents();
        server_.Get("/", [](const httplib::Request& request, httplib::Response& response) {
            // The page runs its own inline script and style, shows data: portraits and talks to
            // this service alone; no other page may frame it.
            response.set_header("Content-Security-Policy",
                                "default-src 'none'; script-src 'unsafe-inline'; style-src "
                                "'unsafe-inline'; img-src data:; connect-src 'self'; base-uri "
                                "'none'; form-action 'none'; frame-ancestors 'none'");
            const page::Language language =
                page::languageFor(request.get_header_value("Accept-Language"));
            // One Vary for all it depends on: the origin, as every answer, and the language.
            const std::string vary = response.get_header_value("Vary") + ", Accept-Language";
            response.headers.erase("Vary");
            response.set_header("Vary", vary);
            response.set_header("Content-Language", page::tagOf(language));
            response.set_content(page::registrationPage(language), "text/html; charset=utf-8");
        });
    }

    void serveUntil(StopSignals& stop) {
        std::thread poller([this] { pollForListeners(); });
        std::atomic<bool> listenEnded{false};
        std::thread listener([this, &listenEnded] {
            server_.listen_after_bind();
            listenEnded = true;
        });
        // A stop before the server runs would be lost on it: the library stops a running server
        // only.
        while (!server_.is_running() && !listenEnded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (stop.wait(kStopPollMs)) {
        }
        hub_.close();
        poller.join();
        server_.stop();
        listener.join();
    }

private:
    // One poller for every listener, the watch's: a quiet serial-number query between placements,
    // a full read (and its beep) once per placement, its card published to every listener. It
    // rests while nobody listens, and then forgets the card, so the next listener is told of the
    // card that lies there.
    void pollForListeners() {
        WatchState state;
        WatchHandlers handlers;
        handlers.stopped = [] { return false; };
        handlers.removed = [this] { publish({{"type", "card_removed"}}); };
        handlers.shown = [this](const CardRead& card) { publish(cardWithPortrait(card)); };
        while (hub_.awaitListeners()) {
            try {
                device_.useWaiting(
                    [&](HostSession& session) { pollCard(session, state, handlers); });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "idr210: the event poll failed: %s\n", error.what());
            }
            if (!hub_.pause(kPollInterval)) {
                return;
            }
            if (hub_.listeners() == 0) {
                state = WatchState();
            }
        }
    }

    void publish(const json& object) {
        hub_.publish("data: " + object.dump(-1, ' ', false, json::error_handler_t::replace) +
                     "\n\n");
    }

    void handleEvents() {
        server_.Get("/v1/events", [this](const httplib::Request&, httplib::Response& response) {
            const std::optional<std::uint64_t> listener = hub_.join();
            if (!listener) {
                answerError(response, 503, kUnexpected,
                            "already " + std::to_string(kMaxListeners) +
                                " pages listen to the reader's events");
                return;
            }
            const std::uint64_t id = *listener;
            response.set_chunked_content_provider(
                // Exactly this type, which the library never compresses: a compressor would hold
                // the events back. An event stream is UTF-8 by definition.
                "text/event-stream",
                [this, id, quiet = std::chrono::milliseconds(0)](std::size_t,
                                                                 httplib::DataSink& sink) mutable {
                    std::string event;
                    switch (hub_.next(id, event, kLeaveCheck)) {
                        case EventHub::Next::Event:
                            quiet = std::chrono::milliseconds(0);
                            return sink.write(event.data(), event.size());
                        case EventHub::Next::Quiet: {
                            // A page that went: its place freed now, not at the next write.
                            if (!sink.is_writable()) {
                                return false;
                            }
                            quiet += kLeaveCheck;
                            if (quiet < kKeepAlive) {
                                return true;
                            }
                            quiet = std::chrono::milliseconds(0);
                            const std::string comment = ": keep-alive\n\n";
                            return sink.write(comment.data(), comment.size());
                        }
                        case EventHub::Next::Closed:
                            break;
                    }
                    sink.done();
                    return true;
                },
                [this, id](bool) { hub_.leave(id); });
        });
    }

    // A route's work: a JSON object to answer with 200, or null for 204.
    template <typename Work>
    void handle(const char* path, Work work) {
        const auto handler = [this, work](const httplib::Request& request,
                                          httplib::Response& response) {
            try {
                const json result = work(request);
                if (result.is_null()) {
                    response.status = 204;
                } else {
                    answerJson(response, 200, result);
                }
            } catch (const HttpError& error) {
                answerError(response, error.status(), error.code(), error.what());
            } catch (const Failure& failure) {
                answerError(response, statusOf(failure.code()), failure.code(), failure.what());
            } catch (const std::exception& error) {
                answerError(response, 500, kUnexpected,
                            std::string("unexpected failure: ") + error.what());
            }
        };
        if (std::string(routeOf(path)->method) == "GET") {
            server_.Get(path, handler);
        } else {
            server_.Post(path, handler);
        }
    }

    // Every check a request passes before it reaches the device, in this order: its origin, its
    // Host, its headers' size, the preflight, the token, its path and method, its body's length.
    httplib::Server::HandlerResponse admit(const httplib::Request& request,
                                           httplib::Response& response) const {
        using Handled = httplib::Server::HandlerResponse;
        addCommonHeaders(response);
        const std::string origin = request.get_header_value("Origin");
        const bool hasOrigin = request.has_header("Origin");
        if (request.get_header_value_count("Origin") > 1 ||
            (hasOrigin && !admission_->ownOrigin(origin) && !admission_->crossOrigin(origin))) {
            answerError(response, 403, kUsage, "this origin may not use the reader");
            return Handled::Handled;
        }
        if (request.get_header_value_count("Host") != 1 ||
            !admission_->hostAllowed(request.get_header_value("Host"))) {
            answerError(response, 403, kUsage, "the Host header names another server");
            return Handled::Handled;
        }
        if (admission_->crossOrigin(origin)) {
            response.set_header("Access-Control-Allow-Origin", origin);
        }
        if (headerBytes(request) > kMaxHeaderBytes) {
            answerError(response, 431, kUsage,
                        "the request's headers are larger than " + std::to_string(kMaxHeaderBytes) +
                            " bytes");
            return Handled::Handled;
        }
        const Route* route = routeOf(request.path);
        if (request.method == "OPTIONS" && route != nullptr) {
            response.status = 204;
            response.set_header("Allow", std::string(route->method) + ", OPTIONS");
            if (admission_->crossOrigin(origin)) {
                response.set_header("Access-Control-Allow-Methods", route->method);
                response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
                response.set_header("Access-Control-Allow-Private-Network", "true");
                response.set_header("Access-Control-Max-Age", "600");
            }
            return Handled::Handled;
        }
        if (settings_.token && request.path.compare(0, 4, "/v1/") == 0 &&
            !serve::bearerMatches(request.get_header_value("Authorization"), *settings_.token)) {
            response.set_header("WWW-Authenticate", "Bearer");
            answerError(response, 401, kUsage, "the request needs the service's bearer token");
            return Handled::Handled;
        }
        if (route == nullptr) {
            answerError(response, 404, kUsage,
                        "no such path; the service's paths are / and those under /v1/");
            return Handled::Handled;
        }
        if (request.method != route->method) {
            response.set_header("Allow", std::string(route->method) + ", OPTIONS");
            answerError(response, 405, kUsage,
                        request.path + " takes " + route->method + " requests only");
            return Handled::Handled;
        }
        // The library bounds a body by its Content-Length alone: one in chunks, or one without a
        // length that runs to the connection's end, it would read whole, however large.
        if (request.method == "POST" &&
            (request.has_header("Transfer-Encoding") || !request.has_header("Content-Length"))) {
            answerError(response, 411, kUsage,
                        "the request body needs a Content-Length, of at most " +
                            std::to_string(kMaxBody) + " bytes");
            return Handled::Handled;
        }
        return Handled::Unhandled;
    }

    Device device_;
    const ServeSettings& settings_;
    EventHub hub_;
    httplib::Server server_;
    std::optional<serve::Admission> admission_;
};

}  // namespace

ServeSettings checkServeOptions(const ServeOptions& options) {
    ServeSettings settings;
    const std::optional<serve::ListenAddress> address = serve::parseListenAddress(options.listen);
    if (!address) {
        throw Failure(kUsage,
                      "--listen takes a loopback address with a port (127.0.0.1:PORT, "
                      "[::1]:PORT or localhost:PORT), and '" +
                          options.listen + "' is not one");
    }
    settings.address = *address;
    for (const std::string& origin : options.allowOrigins) {
        if (!serve::validOrigin(origin)) {
            throw Failure(kUsage,
                          "--allow-origin takes an origin such as http://localhost:8080 "
                          "(scheme, host, port), and '" +
                              origin + "' is not one");
        }
    }
    settings.allowOrigins = options.allowOrigins;
    if (!options.tokenFile.empty()) {
        settings.token = readTokenFile(options.tokenFile);
    }
    return settings;
}

void runServe(HostSession& session, const ServeSettings& settings, StopSignals& stop) {
    Service service(session, settings);
    service.configure();
    const int port = service.bind();
    std::fprintf(stderr, "idr210: serving on http://%s:%d/\n", settings.address.urlHost.c_str(),
                 port);
    service.serveUntil(stop);
}

// The service: the device's operations behind the HTTP layer, one at a time, and the event
// poller that serves every listener.
#include "tools/serve/serve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tools/exit_codes.h"
#include "tools/output.h"
#include "tools/serve/event_hub.h"
#include "tools/serve/http_server.h"
#include "tools/serve/limits.h"
#include "tools/serve/per_user.h"
#include "tools/serve/portrait_data.h"
#include "tools/serve/registration_page.h"
#include "tools/serve/token_file.h"
#include "tools/serve/worker_pool.h"

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr int kDefaultBeep = 100;
constexpr int kMaxBeep = kLongestBeep;
// Between two quiet serial-number queries of the event poller, as a watch polls by default.
constexpr auto kPollInterval = std::chrono::milliseconds(300);
// How often the main thread looks for a stop signal.
constexpr int kStopPollMs = 100;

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

std::string jsonText(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

serve::Answer jsonAnswer(int status, std::string body) {
    serve::Answer answer;
    answer.status = status;
    answer.type = kJsonType;
    answer.body = std::move(body);
    return answer;
}

serve::Answer errorAnswer(int status, ExitCode code, const std::string& message) {
    return jsonAnswer(status, jsonText(errorJson(code, message)));
}

// The request body as a JSON object with only the keys in `keys`; an empty body is an empty
// object.
json bodyObject(const std::string& text, std::initializer_list<const char*> keys) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return json::object();
    }
    json body = json::parse(text, nullptr, false);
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

HW_CARD_TYPE cardTypeOf(const std::string& text) {
    const json body = bodyObject(text, {"type"});
    const json type = body.value("type", json("identity"));
    if (type == "identity") {
        return HW_CARD_2NDID;
    }
    if (type == "ic") {
        return HW_CARD_IC;
    }
    throw HttpError(400, kUsage, "\"type\" takes \"identity\" or \"ic\"");
}

int beepDurationOf(const std::string& text) {
    const json body = bodyObject(text, {"duration"});
    const json duration = body.value("duration", json(kDefaultBeep));
    if (!duration.is_number_integer() || duration.get<long long>() < 1 ||
        duration.get<long long>() > kMaxBeep) {
        throw HttpError(400, kUsage,
                        "\"duration\" takes a whole number from 1 to " + std::to_string(kMaxBeep));
    }
    return duration.get<int>();
}

// A card as `read --json` shows it, the portrait's path replaced by the bitmap itself: a page
// cannot open a file of this computer, and no path of the service serves one. A portrait that was
// not saved is null, with portrait_saved false. The data URL is put into the text as it is: base64
// needs no escaping, which for 50 KB took longer than the read.
std::string cardText(const CardRead& card, bool keepPortraits) {
    json object = cardJson(card);
    if (card.portrait.empty()) {
        return jsonText(object);
    }
    const std::string data =
        card.portraitSaved ? serve::portraitDataUrl(card.portrait, keepPortraits) : std::string();
    object["portrait_saved"] = !data.empty();
    if (data.empty()) {
        object["portrait"] = nullptr;
        return jsonText(object);
    }
    object["portrait"] = "";
    std::string text = jsonText(object);
    // Only the key itself is written so: inside a text its quotes would be escaped.
    const std::string empty = "\"portrait\":\"\"";
    const std::string::size_type at = text.find(empty);
    text.insert(at + empty.size() - 1, data);
    return text;
}

// The device, one operation at a time; a request waits for the one before it, within bounds.
class Device {
public:
    explicit Device(HostSession& session) : session_(session) {}

    template <typename Work>
    auto use(Work work) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!free_.wait_for(hold, serve::kDeviceWait, [this] { return !busy_ || stopping_; })) {
            throw HttpError(503, kUnexpected, "the reader is busy; try again");
        }
        if (stopping_) {
            throw HttpError(503, kUnexpected, "the service is stopping");
        }
        return run(hold, work);
    }

    // The event poller's turn, which waits as long as the request before it takes.
    template <typename Work>
    void useWaiting(Work work) {
        std::unique_lock<std::mutex> hold(lock_);
        free_.wait(hold, [this] { return !busy_ || stopping_; });
        if (stopping_) {
            return;
        }
        auto done = [&work](HostSession& session) {
            work(session);
            return true;
        };
        run(hold, done);
    }

    // Every wait for the device ends now; the operation under way finishes.
    void stop() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        free_.notify_all();
    }

private:
    // The work runs with the lock released, the device marked busy, so that waiting requests can
    // time out meanwhile.
    template <typename Work>
    auto run(std::unique_lock<std::mutex>& hold, Work& work) {
        busy_ = true;
        hold.unlock();
        const auto release = [this] {
            {
                const std::lock_guard<std::mutex> again(lock_);
                busy_ = false;
            }
            free_.notify_one();
        };
        try {
            auto result = work(session_);
            release();
            return result;
        } catch (...) {
            release();
            throw;
        }
    }

    HostSession& session_;
    std::mutex lock_;
    std::condition_variable free_;
    bool busy_ = false;
    bool stopping_ = false;
};

// One listener's stream of the hub's events.
class HubStream : public serve::EventSource {
public:
    HubStream(EventHub& hub, std::uint64_t listener) : hub_(hub), listener_(listener) {}
    ~HubStream() override { hub_.leave(listener_); }
    HubStream(const HubStream&) = delete;
    HubStream& operator=(const HubStream&) = delete;

    Take take(std::string& data) override {
        switch (hub_.next(listener_, data, std::chrono::milliseconds(0))) {
            case EventHub::Next::Event:
                return Take::Data;
            case EventHub::Next::Quiet:
                return Take::Nothing;
            case EventHub::Next::Closed:
                break;
        }
        return Take::Ended;
    }

private:
    EventHub& hub_;
    const std::uint64_t listener_;
};

class Service : public serve::Application {
public:
    Service(HostSession& session, const ServeSettings& settings)
        : device_(session),
          settings_(settings),
          hub_(serve::kMaxListeners, serve::kMaxQueuedEvents),
          server_(*this),
          workers_(serve::kWorkers, serve::kWaitingRequests) {}

    // Binds the address; answers the port.
    int bind() {
        const serve::ListenAddress& address = settings_.address;
        serve::Bound bound;
        try {
            // localhost reaches the IPv6 loopback only where the system has one; where it has
            // none, nobody can take it either.
            bound = server_.bind(address.bindHosts, address.port, address.bindHosts.size() > 1);
        } catch (const std::runtime_error&) {
            throw Failure(kUsage, "cannot listen on " + address.urlHost + ":" +
                                      std::to_string(address.port) +
                                      " (another program may hold the port; --listen names "
                                      "another)");
        }
        const std::string suffix = ":" + std::to_string(bound.port);
        for (const std::string& host : bound.urlHosts) {
            rules_.hosts.insert(host + suffix);
        }
        // A browser takes localhost for either loopback address: it is this service's name only
        // when this service holds both, or all the system has.
        if (address.urlHost == "localhost") {
            rules_.hosts.insert("localhost" + suffix);
        }
        rules_.allowedOrigins = settings_.allowOrigins;
        rules_.token = settings_.token;
        return bound.port;
    }

    void serveUntil(StopSignals& stop) {
        std::thread poller([this] { pollForListeners(); });
        server_.start(rules_);
        while (stop.wait(kStopPollMs)) {
        }
        hub_.close();
        device_.stop();
        poller.join();
        // The workers first: each writes its answer itself, on a connection the server still has.
        workers_.stop();
        server_.stop();
    }

    void handle(serve::Request request, std::function<void(serve::Answer)> respond) override {
        const std::string path = request.route->path;
        if (path == "/") {
            respond(page(request.head.value("Accept-Language")));
            return;
        }
        const bool posted = workers_.post([this, path, body = std::move(request.body), respond] {
            respond(operate(path, body));
        });
        if (!posted) {
            respond(errorAnswer(503, kUnexpected, "the reader is busy; try again"));
        }
    }

    std::variant<std::unique_ptr<serve::EventSource>, serve::Answer> openStream(
        const serve::Request&, std::function<void()> wake) override {
        const std::optional<std::uint64_t> listener = hub_.join(std::move(wake));
        if (!listener) {
            return errorAnswer(503, kUnexpected,
                               "already " + std::to_string(serve::kMaxListeners) +
                                   " pages listen to the reader's events");
        }
        return std::make_unique<HubStream>(hub_, *listener);
    }

    serve::Answer refused(const serve::Verdict& verdict) override {
        serve::Answer answer = errorAnswer(verdict.status, kUsage, verdict.message);
        if (!verdict.allowOrigin.empty()) {
            answer.headers.emplace_back("Access-Control-Allow-Origin", verdict.allowOrigin);
        }
        if (!verdict.allow.empty()) {
            answer.headers.emplace_back("Allow", verdict.allow);
        }
        if (verdict.askToken) {
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
        }
        return answer;
    }

private:
    // The page in the language the browser asks for.
    static serve::Answer page(const std::string& acceptLanguage) {
        const page::Language language = page::languageFor(acceptLanguage);
        serve::Answer answer;
        answer.type = "text/html; charset=utf-8";
        answer.body = page::registrationPage(language);
        answer.alsoVaries = "Accept-Language";
        answer.headers.emplace_back("Content-Language", page::tagOf(language));
        // The page runs its own inline script and style, shows data: portraits and talks to this
        // service alone; no other page may frame it.
        answer.headers.emplace_back(
            "Content-Security-Policy",
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src "
            "data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors "
            "'none'");
        return answer;
    }

    // A device route's answer, on a worker.
    serve::Answer operate(const std::string& path, const std::string& body) {
        try {
            if (path == "/v1/device") {
                return jsonAnswer(200, device_.use([](HostSession& session) {
                    return jsonText(infoJson(deviceInfo(session)));
                }));
            }
            if (path == "/v1/read") {
                const HW_CARD_TYPE type = cardTypeOf(body);
                return jsonAnswer(200, device_.use([this, type](HostSession& session) {
                    return cardText(readCardOrFail(session, type, false), settings_.keepPortraits);
                }));
            }
            if (path == "/v1/uid") {
                return jsonAnswer(200, device_.use([](HostSession& session) {
                    return jsonText(uidJson(readUidOrFail(session)));
                }));
            }
            const int duration = beepDurationOf(body);
            device_.use([duration](HostSession& session) {
                session.hardware().beep(duration);
                return 0;
            });
            serve::Answer done;
            done.status = 204;
            return done;
        } catch (const HttpError& error) {
            return errorAnswer(error.status(), error.code(), error.what());
        } catch (const Failure& failure) {
            return errorAnswer(statusOf(failure.code()), failure.code(), failure.what());
        } catch (const std::exception& error) {
            return errorAnswer(500, kUnexpected,
                               std::string("unexpected failure: ") + error.what());
        }
    }

    // One poller for every listener, the watch's: a quiet serial-number query between placements,
    // a full read (and its beep) once per placement, its card published to every listener and
    // kept for those who come while it lies there. It rests while nobody listens, and then forgets
    // the card, so the next listener is told of the card that lies there by a read of it.
    void pollForListeners() {
        WatchState state;
        WatchHandlers handlers;
        handlers.stopped = [] { return false; };
        handlers.removed = [this] { hub_.removed(event(R"({"type":"card_removed"})")); };
        handlers.shown = [this](const CardRead& card) {
            hub_.placed(event(cardText(card, settings_.keepPortraits)));
        };
        // The reader's absence, as a card lying there, is told to each listener that comes while
        // it lasts; once back, nothing is kept until the next card.
        handlers.readerLost = [this] { hub_.placed(event(R"({"type":"reader_lost"})")); };
        handlers.readerBack = [this] { hub_.removed(event(R"({"type":"reader_back"})")); };
        while (hub_.awaitListeners()) {
            if (hub_.takeDeserted()) {
                state = WatchState();
            }
            try {
                device_.useWaiting(
                    [&](HostSession& session) { pollCard(session, state, handlers); });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "idr210: the event poll failed: %s\n", error.what());
            }
            if (!hub_.pause(kPollInterval)) {
                return;
            }
        }
    }

    static std::string event(const std::string& text) { return "data: " + text + "\n\n"; }

    Device device_;
    const ServeSettings& settings_;
    EventHub hub_;
    serve::Rules rules_;
    serve::HttpServer server_;
    WorkerPool workers_;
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
    if (options.perUser) {
        settings.token = perUserToken(*options.perUser);
        enterWorkFolder(*options.perUser);
    }
    settings.keepPortraits = options.keepPortraits;
    return settings;
}

void runServe(HostSession& session, const ServeSettings& settings, StopSignals& stop) {
    Service service(session, settings);
    const int port = service.bind();
    std::fprintf(stderr, "idr210: serving on http://%s:%d/\n", settings.address.urlHost.c_str(),
                 port);
    service.serveUntil(stop);
}

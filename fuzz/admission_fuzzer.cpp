// The request admission of `idr210 serve`: any bytes as one connection's requests, "@P" in them
// standing for the service's port. Each request the rules admit is checked against the raw lines
// of its head, parsed here on their own; then the same bytes go to the real HTTP layer on a
// loopback port, whose handlers must see exactly the admitted requests, in order: a refused
// request, and whatever follows it on its connection, reaches no handler.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/serve/admission.h"
#include "tools/serve/head_scanner.h"
#include "tools/serve/http_server.h"
#include "tools/serve/limits.h"

namespace {

// Service hands this to the rules as their token and checkAdmitted expects it after "Bearer ", so
// both sides must go on using the one constant.
constexpr const char* kToken = "s3cr3t-t0ken-of-the-desk";
// The one foreign origin the rules let in. It is compared byte for byte, without lower(), so an
// Origin in another case does not count as allowed.
constexpr const char* kAllowed = "http://desk.example:8080";

std::string lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed: tolower is undefined for the negative values that
        // bytes from 0x80 up have where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A head's lines as a reader of the standard would split them, with nothing of the service's
// parser: the request line's words, each header line's name and value without the blanks around.
struct RawHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;

    // Names match in any case, values come back as they stood, in the order of the head. A
    // repeated header gives several values, which is how the checks below notice a second Host or
    // Origin; an absent one gives an empty list.
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [key, value] : fields) {
            if (lower(key) == lower(name)) {
                values.push_back(value);
            }
        }
        return values;
    }
};

// Expects lines that end in CR LF and stops at the empty one that closes the head. Fields keep
// their order and their repeats, nothing is merged.
RawHead rawHead(const std::string& head) {
    RawHead raw;
    std::size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        if (line.empty()) {
            break;
        }
        // The length is taken without the CR LF.
        fuzzing::require(line.size() <= serve::kMaxLineBytes, "a line over the bound was admitted");
        if (first) {
            first = false;
            const std::size_t space = line.find(' ');
            const std::size_t second = line.find(' ', space + 1);
            raw.method = line.substr(0, space);
            // For "GET / HTTP/1.1" the spaces are at 3 and 5, so the target is the one character
            // from 4 on, "/".
            raw.target = line.substr(space + 1, second - space - 1);
            continue;
        }
        const std::size_t colon = line.find(':');
        fuzzing::require(colon != std::string::npos && colon > 0, "a header line without a name");
        std::string value = line.substr(colon + 1);
        // A value of blanks only is emptied here, as erase gets npos for its length; the next line
        // then computes npos + 1, which is 0, and erases nothing more.
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        raw.fields.emplace_back(line.substr(0, colon), value);
    }
    return raw;
}

std::string originOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    return scheme == std::string::npos ? std::string()
                                       : url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// Every rule, on the raw lines of an admitted head.
void checkAdmitted(const std::string& head, const serve::Rules& rules,
                   const serve::Verdict& verdict) {
    fuzzing::require(head.size() <= serve::kMaxHeadBytes, "a head over the bound was admitted");
    const RawHead raw = rawHead(head);
    fuzzing::require(raw.fields.size() <= serve::kMaxHeaderLines, "too many lines admitted");
    const std::vector<std::string> hosts = raw.all("Host");
    // The host is lowered before the lookup, since the names in rules.hosts are in lower case.
    // They carry the port, so a Host without it fails.
    fuzzing::require(hosts.size() == 1 && rules.hosts.count(lower(hosts[0])) == 1,
                     "a request without one Host of the service was admitted");
    const std::vector<std::string> origins = raw.all("Origin");
    fuzzing::require(origins.size() <= 1, "two Origins admitted");
    const bool allowed = origins.size() == 1 && origins[0] == kAllowed;
    fuzzing::require(origins.empty() || allowed || rules.ownOrigin(origins[0]),
                     "a foreign Origin was admitted");
    // Comparing whole lists asks for exactly one header with exactly this value: an absent or
    // repeated Sec-Fetch-Mode or Sec-Fetch-Dest makes this no navigation.
    const bool navigation = raw.method == "GET" && raw.target == "/" &&
                            raw.all("Sec-Fetch-Mode") == std::vector<std::string>{"navigate"} &&
                            raw.all("Sec-Fetch-Dest") == std::vector<std::string>{"document"};
    // No Sec-Fetch-Site passes, as the loop has nothing to test; with several, each must pass by
    // itself.
    for (const std::string& site : raw.all("Sec-Fetch-Site")) {
        fuzzing::require(site == "same-origin" || site == "none" || allowed || navigation,
                         "a request of another site was admitted");
    }
    for (const std::string& referer : raw.all("Referer")) {
        fuzzing::require(
            navigation || rules.ownOrigin(originOf(referer)) || originOf(referer) == kAllowed,
            "a foreign Referer was admitted");
    }
    fuzzing::require(raw.all("Transfer-Encoding").empty(), "a body in chunks was admitted");
    const std::vector<std::string> lengths = raw.all("Content-Length");
    fuzzing::require(lengths.size() <= 1, "two lengths admitted");
    if (!lengths.empty()) {
        fuzzing::require(raw.method == "POST", "a body on a bodiless method was admitted");
        // The digits are tested before stoul runs, because stoul stops at the first other
        // character and would read "12x" as 12.
        fuzzing::require(lengths[0].find_first_not_of("0123456789") == std::string::npos &&
                             verdict.bodyLength == std::stoul(lengths[0]) &&
                             verdict.bodyLength <= serve::kMaxBody,
                         "a length other than the one given, or over the bound, was admitted");
    }
    // A preflight has no route in its verdict, so this must return before the route is read below.
    // Its path must still be one the service knows.
    if (verdict.route == nullptr) {
        fuzzing::require(raw.method == "OPTIONS" && serve::routeOf(raw.target) != nullptr,
                         "an answer without a route that is no preflight");
        return;
    }
    fuzzing::require(raw.target == verdict.route->path && raw.method == verdict.route->method,
                     "a request admitted for another route");
    // Only paths that begin with "/v1/" need the token; for these there must be exactly one
    // Authorization header, equal to the expected text in every byte.
    if (raw.target.compare(0, 4, "/v1/") == 0) {
        fuzzing::require(
            raw.all("Authorization") == std::vector<std::string>{std::string("Bearer ") + kToken},
            "a request without the token was admitted");
    }
}

// The service's HTTP layer with handlers that only note what reaches them.
class Noting : public serve::Application {
public:
    // Notes method and target in the same form as admitted() builds them, since the two lists are
    // compared as text. The inner block frees the lock before respond is called, so nothing done
    // there runs while it is held.
    void handle(serve::Request request, std::function<void(serve::Answer)> respond) override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            reached_.push_back(request.head.method + " " + request.head.target);
        }
        serve::Answer answer;
        answer.type = "text/plain";
        answer.body = "ok";
        respond(answer);
    }
    // Notes the request like handle(), but answers 503 in place of an event source, so no stream
    // is ever opened here.
    std::variant<std::unique_ptr<serve::EventSource>, serve::Answer> openStream(
        const serve::Request& request, std::function<void()>) override {
        const std::lock_guard<std::mutex> hold(lock_);
        reached_.push_back(request.head.method + " " + request.head.target);
        serve::Answer busy;
        busy.status = 503;
        return busy;
    }
    // Notes nothing: a refused request must not show up among those that reached a handler.
    serve::Answer refused(const serve::Verdict& verdict) override {
        serve::Answer answer;
        answer.status = verdict.status;
        return answer;
    }
    // Moving the vector out leaves it empty, so the next input starts without the notes of this
    // one.
    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> hold(lock_);
        return std::move(reached_);
    }

private:
    // Guards reached_, which the handlers fill and the fuzz target empties through take().
    std::mutex lock_;
    std::vector<std::string> reached_;
};

struct Service {
    Service() : server(noting) {
        // Port 0 lets the system pick a free one. The bind comes first because the allowed hosts
        // contain the port, and start comes last because it is given the finished rules.
        port = server.bind({"127.0.0.1"}, 0, false).port;
        const std::string suffix = ":" + std::to_string(port);
        rules.hosts = {"127.0.0.1" + suffix, "localhost" + suffix};
        rules.allowedOrigins = {kAllowed};
        rules.token = std::string(kToken);
        server.start(rules);
    }
    // Must stay declared before server: members are built in this order, and the server's
    // constructor is given noting. They are destroyed in reverse, so the server goes first.
    Noting noting;
    serve::HttpServer server;
    serve::Rules rules;
    int port = 0;
};

Service& service() {
    // Built at the first input and kept for the whole process, so all inputs of a run meet the
    // same port and rules.
    static Service running;
    return running;
}

// Whether a Connection header holds the token "close".
bool saysClose(const std::string& connection) {
    std::size_t begin = 0;
    // With <= an empty header still yields one empty token, and the loop ends once begin passes
    // the size. "keep-alive, Close" gives "keep-alive", then "Close", which matches in any case.
    while (begin <= connection.size()) {
        std::size_t end = connection.find(',', begin);
        if (end == std::string::npos) {
            end = connection.size();
        }
        std::string token = connection.substr(begin, end - begin);
        token.erase(0, token.find_first_not_of(" \t"));
        token.erase(token.find_last_not_of(" \t") + 1);
        if (lower(token) == "close") {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// What the pure rules admit of `bytes`, request after request as one connection carries them.
std::vector<std::string> admitted(const std::string& bytes, const serve::Rules& rules) {
    std::vector<std::string> served;
    std::size_t at = 0;
    while (at < bytes.size()) {
        serve::HeadScanner scanner;
        const serve::HeadScanner::Result scanned = scanner.scan(std::string_view(bytes).substr(at));
        if (scanned.state != serve::HeadScanner::State::Complete) {
            break;
        }
        const std::string head = bytes.substr(at, scanned.headBytes);
        std::string why;
        const std::optional<serve::RequestHead> parsed = serve::parseHead(head, why);
        if (!parsed) {
            break;
        }
        const serve::Verdict verdict = serve::admit(*parsed, rules);
        if (!verdict.admitted) {
            break;
        }
        checkAdmitted(head, rules, verdict);
        // A head of 60 bytes with a body of 5 moves on by 65, to where the next request begins.
        at += scanned.headBytes + verdict.bodyLength;
        // The body is cut short, so the request is not expected at a handler. Ending exactly at
        // the last byte is a whole request.
        if (at > bytes.size()) {
            break;
        }
        // An admitted preflight reaches no handler, but the requests after it on the connection
        // still count.
        if (verdict.route != nullptr) {
            served.push_back(parsed->method + " " + parsed->target);
        }
        // Tested after the request was added: it is still served itself, only what follows is not.
        if (parsed->version != 11 || saysClose(parsed->value("Connection"))) {
            break;
        }
    }
    return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Service& running = service();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string port = std::to_string(running.port);
    // The port differs between runs, so an input names it as "@P" to form a valid Host. Searching
    // on from `at` ends, since the digits put there hold no "@".
    for (std::size_t at = bytes.find("@P"); at != std::string::npos; at = bytes.find("@P", at)) {
        bytes.replace(at, 2, port);
    }
    // Worked out before anything is sent, so a broken rule aborts here without the network.
    const std::vector<std::string> expected = admitted(bytes, running.rules);

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    // libFuzzer's timer signal may interrupt any of the calls.
    const auto interrupted = [&] { return error == boost::asio::error::interrupted; };
    do {
        // Each try starts from a closed socket, which connect opens anew; the error left by close
        // is overwritten by connect's.
        socket.close(error);
        socket.connect(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(running.port)},
            error);
    } while (interrupted());
    fuzzing::require(!error, "the service takes no connection");
    // A failed write is no broken property: the service may close after a refusal while later
    // bytes are still on their way.
    boost::asio::write(socket, boost::asio::buffer(bytes), error);
    // Closes the sending side only, so answers can still be read. Without it the service could
    // wait for another request while the loop below waits for the service.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
    // Until the service closes its side: every answer it gave is written by then.
    char buffer[65536];
    while (!error || interrupted()) {
        // The answers themselves are dropped. The service's close arrives as an error and ends the
        // loop, while an interrupted read is tried again.
        socket.read_some(boost::asio::buffer(buffer), error);
    }
    // Only after the loop above: taken earlier, the list could lack requests still being handled,
    // which would then turn up in the next input's.
    const std::vector<std::string> reached = running.noting.take();
    fuzzing::require(
        reached == expected,
        "the handlers saw other requests than the rules admitted, or in another order");
    return 0;
}

// The admission rules of admission.h.
#include "tools/serve/admission.h"

#include <algorithm>
#include <cctype>

#include "tools/serve/http_rules.h"
#include "tools/serve/limits.h"

namespace serve {

// Decides from a request's head and the rules alone whether it is served, keeping no state between
// calls. The checks in admit run in a fixed order and the first that fails gives the answer, so a
// later check may rely on what earlier ones settled. Origins are sorted into the service's own,
// the allowed foreign ones and the rest, which are refused. Refusals up to the Referer check name
// no CORS origin; every answer after it carries the allowed foreign origin, if there is one.
const Route kRoutes[6] = {
    {"/", "GET"},       {"/v1/device", "GET"}, {"/v1/read", "POST"},
    {"/v1/uid", "GET"}, {"/v1/beep", "POST"},  {"/v1/events", "GET"},
};

// The whole path is compared, so "/v1/uid/" or "/v1/uid?x=1" finds no route. The pointer returned
// is into kRoutes and stays valid for the program's life.
const Route* routeOf(const std::string& path) {
    for (const Route& route : kRoutes) {
        if (path == route.path) {
            return &route;
        }
    }
    return nullptr;
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        // The cast matters: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Leaves admitted false, route null and allowOrigin empty; a refusal that needs CORS headers has
// to add the origin itself.
Verdict refuse(int status, std::string message) {
    Verdict verdict;
    verdict.status = status;
    verdict.message = std::move(message);
    return verdict;
}

// Lines that must come at most once; their values are compared or framed by.
constexpr const char* kSingleFields[] = {
    "Host",           "Origin",         "Referer",       "Sec-Fetch-Site", "Sec-Fetch-Mode",
    "Sec-Fetch-Dest", "Content-Length", "Authorization", "Expect",         "Transfer-Encoding",
};
// Lines whose values are compared whole: a percent escape there is never what a browser sends.
constexpr const char* kComparedFields[] = {"Host",           "Origin",         "Referer",
                                           "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest"};

// The scheme and authority of a Referer, "http://host:port"; empty when it names none.
std::string originOf(const std::string& url) {
    const std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos) {
        return std::string();
    }
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

bool Rules::ownOrigin(const std::string& origin) const {
    const std::string scheme = "http://";
    // The prefix is tested first because substr throws when the text is shorter than the scheme;
    // an empty origin, as originOf may return, is simply not the service's own.
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           hosts.count(origin.substr(scheme.size())) != 0;
}

bool Rules::crossOrigin(const std::string& origin) const {
    return std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}

Verdict admit(const RequestHead& head, const Rules& rules) {
    if (head.version != 10 && head.version != 11) {
        return refuse(505, "the service speaks HTTP/1.1 and HTTP/1.0 only");
    }
    // Refused before any value is read, so no later check can judge one line while another reader
    // of the request goes by its twin.
    for (const char* name : kSingleFields) {
        if (head.count(name) > 1) {
            return refuse(400, std::string("the request has more than one ") + name + " line");
        }
    }
    for (const char* name : kComparedFields) {
        if (head.value(name).find('%') != std::string::npos) {
            return refuse(400, std::string("the request's ") + name + " holds a percent escape");
        }
    }

    const bool takesBody = head.method == "POST";
    // Looked at before Content-Length, so a request with both is refused here and a body's length
    // comes from one source only.
    if (head.has("Transfer-Encoding")) {
        return takesBody ? refuse(411,
                                  "a request body in chunks is not taken; send it with a "
                                  "Content-Length of at most " +
                                      std::to_string(kMaxBody) + " bytes")
                         : refuse(400, head.method + " requests carry no body");
    }
    std::size_t bodyLength = 0;
    if (head.has("Content-Length")) {
        const std::string length = head.value("Content-Length");
        // Even a Content-Length of 0 is refused for a method other than POST.
        if (!takesBody) {
            return refuse(400, head.method + " requests carry no body");
        }
        // stoul by itself would accept leading blanks and a sign, so "+5" and "-1" have to be
        // stopped here.
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
            return refuse(400, "the request's Content-Length is no decimal number");
        }
        // Nine digits can hold no number that overflows.
        if (length.size() > 9 || std::stoul(length) > kMaxBody) {
            return refuse(413,
                          "the request body is larger than " + std::to_string(kMaxBody) + " bytes");
        }
        bodyLength = std::stoul(length);
    }

    if (!head.has("Host")) {
        return refuse(400, "the request names no Host");
    }
    // Lowering the value lets "LOCALHOST:21021" match "localhost:21021"; the names in rules.hosts
    // must therefore be lower case. A page whose own name resolves to this machine still sends
    // that name as Host and is refused.
    if (rules.hosts.count(lower(head.value("Host"))) == 0) {
        return refuse(403, "the Host header names another server");
    }
    const bool hasOrigin = head.has("Origin");
    const std::string origin = head.value("Origin");
    const bool crossOrigin = hasOrigin && rules.crossOrigin(origin);
    // A request without an Origin passes on to the next checks, but "null", which browsers send
    // for opaque origins, is refused unless it is listed.
    if (hasOrigin && !crossOrigin && !rules.ownOrigin(origin)) {
        return refuse(403, "this origin may not use the reader");
    }
    // A page of the service itself may link to it from anywhere.
    const bool navigation = head.method == "GET" && head.target == "/" &&
                            head.value("Sec-Fetch-Mode") == "navigate" &&
                            head.value("Sec-Fetch-Dest") == "document";
    const std::string site = head.value("Sec-Fetch-Site");
    // A missing Sec-Fetch-Site passes, as clients other than browsers send none. "same-site" is
    // refused like "cross-site", since another port on the same host counts as same-site.
    if (head.has("Sec-Fetch-Site") && site != "same-origin" && site != "none" && !crossOrigin &&
        !navigation) {
        return refuse(403, "a page of another site may not use the reader");
    }
    if (head.has("Referer") && !navigation) {
        const std::string from = originOf(head.value("Referer"));
        if (!rules.ownOrigin(from) && !rules.crossOrigin(from)) {
            return refuse(403, "a page of another origin may not use the reader");
        }
    }

    Verdict verdict;
    verdict.allowOrigin = crossOrigin ? origin : std::string();
    const Route* route = routeOf(head.target);
    // Answered before the token check because a browser's preflight carries no Authorization. The
    // route stays null, and an unknown path falls through to the refusals below.
    if (head.method == "OPTIONS" && route != nullptr) {
        verdict.admitted = true;
        verdict.status = 204;
        verdict.allow = std::string(route->method) + ", OPTIONS";
        return verdict;
    }
    // From here on the origin has been accepted, so a refusal names it and an allowed foreign page
    // can read the status.
    const auto refuseHere = [&](int status, std::string message) {
        Verdict refused = refuse(status, std::move(message));
        refused.allowOrigin = verdict.allowOrigin;
        return refused;
    };
    // Comes before the path check: without the token an unknown path under /v1/ gets 401 and not
    // 404. The page at "/" needs no token.
    if (rules.token && head.target.compare(0, 4, "/v1/") == 0 &&
        !bearerMatches(head.value("Authorization"), *rules.token)) {
        Verdict refused = refuseHere(401, "the request needs the service's bearer token");
        refused.askToken = true;
        return refused;
    }
    if (route == nullptr) {
        return refuseHere(404, "no such path; the service's paths are / and those under /v1/");
    }
    if (head.method != route->method) {
        Verdict refused =
            refuseHere(405, head.target + " takes " + route->method + " requests only");
        refused.allow = std::string(route->method) + ", OPTIONS";
        return refused;
    }
    if (head.has("Expect")) {
        if (!equalIgnoringCase(head.value("Expect"), "100-continue")) {
            return refuseHere(417, "the service knows no expectation but 100-continue");
        }
        // With no body to wait for, as in a POST of length 0, no interim answer is asked for.
        verdict.expectContinue = bodyLength > 0;
    }
    verdict.admitted = true;
    verdict.status = 200;
    verdict.route = route;
    verdict.bodyLength = bodyLength;
    return verdict;
}

}  // namespace serve

// The service's rules on addresses, origins, tokens and the portrait's encoding, without a socket.
#include "tools/serve/http_rules.h"

#include "tools/serve/portrait_data.h"

#include <gtest/gtest.h>

namespace {

// One row of the listen-address table: the text given and what parsing it must yield. A refused
// row fills the last three fields with an empty list, an empty string and 0, which the test never
// compares.
struct ListenCase {
    const char* name;
    const char* text;
    bool accepted;
    std::vector<std::string> bindHosts;
    // An IPv6 host keeps its brackets here but loses them in bindHosts: "[::1]:8000" binds ::1 and
    // is named [::1].
    const char* urlHost;
    int port;
};

// The port's edges are 65535, accepted, and 65536, refused; 000080 is refused although its value
// would fit. Without brackets, ::1:8000 is itself a valid IPv6 address, so where its port begins
// would be ambiguous.
const ListenCase kListenCases[] = {
    {"Ipv4WithPort", "127.0.0.1:8000", true, {"127.0.0.1"}, "127.0.0.1", 8000},
    {"Ipv4Alone", "127.0.0.1", true, {"127.0.0.1"}, "127.0.0.1", serve::kDefaultPort},
    {"Ipv6WithPort", "[::1]:8000", true, {"::1"}, "[::1]", 8000},
    {"Ipv6Alone", "[::1]", true, {"::1"}, "[::1]", serve::kDefaultPort},
    {"Localhost", "localhost:0", true, {"127.0.0.1", "::1"}, "localhost", 0},
    {"LocalhostInCapitals", "LOCALHOST:80", true, {"127.0.0.1", "::1"}, "localhost", 80},
    {"AnyAddress", "0.0.0.0:8000", false, {}, "", 0},
    {"OtherLoopbackNumber", "127.0.0.2:8000", false, {}, "", 0},
    {"Ipv6WithoutBrackets", "::1:8000", false, {}, "", 0},
    {"Ipv6Any", "[::]:8000", false, {}, "", 0},
    {"LanAddress", "192.168.0.10:8000", false, {}, "", 0},
    {"NameEndingInLocalhost", "evil.localhost:8000", false, {}, "", 0},
    {"EmptyPort", "127.0.0.1:", false, {}, "", 0},
    {"HighestPort", "127.0.0.1:65535", true, {"127.0.0.1"}, "127.0.0.1", 65535},
    {"PortTooLarge", "127.0.0.1:65536", false, {}, "", 0},
    {"PortOfSixDigits", "127.0.0.1:000080", false, {}, "", 0},
    {"NegativePort", "127.0.0.1:-1", false, {}, "", 0},
    {"Empty", "", false, {}, "", 0},
};

class ListenAddresses : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddresses, AreLoopbackOnly) {
    const ListenCase& row = GetParam();
    const std::optional<serve::ListenAddress> address = serve::parseListenAddress(row.text);
    // A mismatch ends the row here, so the block below runs only for a text that was rightly
    // accepted, and an empty optional is never dereferenced.
    ASSERT_EQ(address.has_value(), row.accepted);
    if (address) {
        EXPECT_EQ(address->bindHosts, row.bindHosts);
        EXPECT_EQ(address->urlHost, row.urlHost);
        EXPECT_EQ(address->port, row.port);
    }
}

// The row's name becomes the end of the test's name, as in
// Serve/ListenAddresses.AreLoopbackOnly/Ipv4WithPort. GoogleTest needs these names unique within a
// table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Serve, ListenAddresses, ::testing::ValuesIn(kListenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
    const char* name;
    const char* text;
    bool valid;
};

// Port 443 shows that the default depends on the scheme: it is refused after https, where it is
// redundant, and accepted after http. A single trailing slash already counts as a path.
const OriginCase kOriginCases[] = {
    {"HttpWithPort", "http://localhost:8080", true},
    {"HttpsWithoutPort", "https://desk.example", true},
    {"Ipv6", "http://[::1]:8080", true},
    {"EmptyBrackets", "http://[]:8080", false},
    {"Ipv6WithANonHexLetter", "http://[::g]:8080", false},
    {"Any", "*", false},
    {"Null", "null", false},
    {"WithPath", "http://desk.example/", false},
    {"WithUser", "http://user@desk.example", false},
    {"OtherScheme", "file://desk", false},
    {"NoHost", "http://", false},
    {"EmptyHost", "http://:8080", false},
    {"PortZero", "http://desk.example:0", false},
    // Ports a browser never names so in an origin, which no request would match.
    {"PortWithALeadingZero", "http://localhost:08080", false},
    {"DefaultPortOfHttp", "http://localhost:80", false},
    {"DefaultPortOfHttps", "https://desk.example:443", false},
    {"PortOfHttpsOverHttp", "http://desk.example:443", true},
    {"Capitals", "http://Desk.example", false},
    {"Wildcard", "http://*.example", false},
};

class AllowedOrigins : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AllowedOrigins, AreSchemeHostAndPort) {
    EXPECT_EQ(serve::validOrigin(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Serve, AllowedOrigins, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BearerCase {
    const char* name;
    // A std::string, since a row holds a zero byte at which a C string would end.
    std::string header;
    bool matches;
};

// Near misses of one valid header, 13 bytes long. Changes at the first and last byte catch a
// comparison that skips either end; the row with the zero byte passes its length, 14, explicitly
// to keep that byte.
const BearerCase kBearerCases[] = {
    {"Same", "Bearer secret", true},
    {"LastByteDiffers", "Bearer secreT", false},
    {"FirstByteDiffers", "Bearer Secret", false},
    {"SchemesFirstByteDiffers", "Xearer secret", false},
    {"Shorter", "Bearer secre", false},
    {"Longer", "Bearer secrets", false},
    {"NoScheme", "secret", false},
    {"OtherScheme", "Basic secret", false},
    {"Empty", "", false},
    {"SpaceAfter", "Bearer secret ", false},
    // Longer by a byte that reads as the end of the shorter text: the lengths alone differ.
    {"NulAfter", std::string("Bearer secret\0", 14), false},
};

class BearerTokens : public ::testing::TestWithParam<BearerCase> {};

TEST_P(BearerTokens, MatchExactly) {
    // The expected token is passed bare, while the header must carry the scheme before it.
    EXPECT_EQ(serve::bearerMatches(GetParam().header, "secret"), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Serve, BearerTokens, ::testing::ValuesIn(kBearerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Base64Case {
    const char* name;
    // Holds raw bytes, zero included: the HighBytes row gives its length, 4, so that the bytes
    // after the zero are kept.
    std::string bytes;
    const char* text;
};

// RFC 4648's test vectors, and bytes above 0x7F.
const Base64Case kBase64Cases[] = {
    {"Empty", "", ""},
    {"One", "f", "Zg=="},
    {"Two", "fo", "Zm8="},
    {"Three", "foo", "Zm9v"},
    {"Four", "foob", "Zm9vYg=="},
    {"Five", "fooba", "Zm9vYmE="},
    {"Six", "foobar", "Zm9vYmFy"},
    {"HighBytes", std::string("\xFF\xFE\x00\x80", 4), "//4AgA=="},
    {"BitmapHead", "BM", "Qk0="},
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, EncodesAsRfc4648) {
    // For "f", 0x66, the bits 011001 10 are padded to 25 and 32, which are Z and g, then two
    // equals signs fill the group of four. Bytes above 0x7F would come out wrong if they were
    // sign-extended while being shifted together.
    EXPECT_EQ(serve::base64(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Serve, Base64, ::testing::ValuesIn(kBase64Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loggable, KeepsPrintableAsciiOnlyAndCutsLongValues) {
    EXPECT_EQ(serve::loggable("http://a.example"), "http://a.example");
    // The space, the escape byte and 0xE5 each become one question mark, so five bytes stay five;
    // a space counts as unprintable here.
    EXPECT_EQ(serve::loggable("a b\x1B\xE5"), "a?b??");
    // The first and the last printable character.
    EXPECT_EQ(serve::loggable("!~"), "!~");
    // The cut keeps the first 200 characters and adds no mark that anything is missing.
    EXPECT_EQ(serve::loggable(std::string(300, 'x')), std::string(200, 'x'));
}

}  // namespace

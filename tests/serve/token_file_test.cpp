// The token file's rules at the service's start, and `idr210 serve --new-token FILE`, which makes
// one for its owner alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/serve/serve_fixture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct RefusedTokenCase {
    const char* name;
    std::string token;
    // Whether the file is given to another user than the test's (POSIX, as root only).
    bool foreignOwner;
    const char* message;
    std::filesystem::perms permissions = kOwnerOnly;
    // How the line ends: the command that keeps such a file its owner's; empty for any end.
    std::string end = "";
};

void PrintTo(const RefusedTokenCase& row, std::ostream* out) {
    *out << row.name;
}

const RefusedTokenCase kRefusedTokens[] = {
    {"FifteenBytes", "k3y-0f-th3-d3sk", false, "holds a token shorter than 16 bytes"},
    // Owner-only by its mode, but its owner may widen the mode and knows the token.
    {"AnotherUsersFile", "k3y-0f-th3-fr0nt-d3sk", true, "belongs to another user"},
#if defined(_WIN32)
    {"ReadableByEveryone", "k3y-0f-th3-fr0nt-d3sk", false, "may be read, written or deleted by",
     kOwnerOnly | std::filesystem::perms::others_read,
     "Everyone beside its owner; icacls \"<token>\" /inheritance:r /grant:r \"%USERNAME%:F\" "
     "keeps a file of this user's to this user\n"},
#else
    {"ReadableByOthers", "k3y-0f-th3-fr0nt-d3sk", false, "may be read or written by",
     kOwnerOnly | std::filesystem::perms::others_read,
     "group or others; chmod 600 keeps it the owner's\n"},
#endif
};

class RefusedToken : public ServeTest, public ::testing::WithParamInterface<RefusedTokenCase> {};

TEST_P(RefusedToken, EndsTheStartWithExitCode2) {
    const RefusedTokenCase& row = GetParam();
#if defined(_WIN32)
    if (row.foreignOwner) {
        GTEST_SKIP() << "Wine makes every file its user's; the owner's rules are the table of "
                        "security descriptors (Windows.OwnerRules)";
    }
#else
    if (row.foreignOwner && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes root";
    }
#endif
    const std::filesystem::path tokenFile = root_ / "token";
    writeTokenFile(tokenFile, row.token, row.permissions);
#if !defined(_WIN32)
    if (row.foreignOwner) {
        ASSERT_EQ(chown(tokenFile.c_str(), 65534, 65534), 0);
    }
#endif
    const ProgramResult result = runJournaled({"serve", "--token-file", tokenFile.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("idr210: --token-file " + tokenFile.string() +
                                                  " " + row.message));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    std::string end = row.end;
    if (const std::size_t at = end.find("<token>"); at != std::string::npos) {
        end.replace(at, 7, tokenFile.string());
    }
    EXPECT_THAT(result.err, ::testing::EndsWith(end));
    EXPECT_THAT(journal(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Serve, RefusedToken, ::testing::ValuesIn(kRefusedTokens),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptedTokenCase {
    const char* name;
    std::string token;
};

void PrintTo(const AcceptedTokenCase& row, std::ostream* out) {
    *out << row.name;
}

// The bounds themselves are taken: the shortest token, and a file of 4 KiB with its line end.
const AcceptedTokenCase kAcceptedTokens[] = {
    {"SixteenBytes", "k3y-0f-th3-d3sk!"},
    {"FileOfFourKiB", std::string(4095, 'k')},
};

class AcceptedToken : public ServeTest, public ::testing::WithParamInterface<AcceptedTokenCase> {};

TEST_P(AcceptedToken, IsAskedOfEveryRequest) {
    const std::filesystem::path tokenFile = root_ / "token";
    writeTokenFile(tokenFile, GetParam().token, kOwnerOnly);
    startService({"--token-file", tokenFile.string()});
    HttpClient client = this->client();
    const std::optional<HttpResponse> with =
        client.get("/v1/device", {{"Authorization", "Bearer " + GetParam().token}});
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Serve, AcceptedToken, ::testing::ValuesIn(kAcceptedTokens),
                         [](const auto& info) { return std::string(info.param.name); });

// Two new tokens, each random, said where and never shown, for their owner alone: the service
// takes the file and asks every request for its token.
TEST_F(ServeTest, NewTokenMakesAFileTheServiceTakes) {
    std::vector<std::string> tokens;
    for (const char* name : {"first", "second"}) {
        const std::filesystem::path tokenFile = root_ / name;
        const ProgramResult made = runJournaled({"serve", "--new-token", tokenFile.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string token = contents(tokenFile);
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}\n"))) << token;
        EXPECT_EQ(made.out, "a new token is in " + tokenFile.string() +
                                ", for its owner alone: idr210 serve --token-file " +
                                tokenFile.string() + "\n");
        EXPECT_EQ(made.err, "");
        EXPECT_THAT(journal(), ::testing::IsEmpty());
#if !defined(_WIN32)
        EXPECT_EQ(std::filesystem::status(tokenFile).permissions(), kOwnerOnly);
#endif
        tokens.push_back(token.substr(0, 64));
    }
    EXPECT_NE(tokens[0], tokens[1]);
    // Each byte's high half is a digit too: among 64 of them one is 8 or more, but for a chance of
    // 2 to the power of -64.
    std::string highHalves;
    for (const std::string& token : tokens) {
        for (std::size_t i = 0; i < token.size(); i += 2) {
            highHalves += token[i];
        }
    }
    EXPECT_NE(highHalves.find_first_of("89abcdef"), std::string::npos) << highHalves;

    startService({"--token-file", (root_ / "second").string()});
    HttpClient client = this->client();
    const std::optional<HttpResponse> without = client.get("/v1/device");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    const std::optional<HttpResponse> with =
        client.get("/v1/device", {{"Authorization", "Bearer " + tokens[1]}});
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
}

struct ExistingFileCase {
    const char* name;
    // Makes what lies at the token file's place.
    void (*make)(const std::filesystem::path& place, const std::filesystem::path& elsewhere);
};

void PrintTo(const ExistingFileCase& row, std::ostream* out) {
    *out << row.name;
}

const ExistingFileCase kExistingFiles[] = {
    {"TokenFileOfTheService",
     [](const std::filesystem::path& place, const std::filesystem::path&) {
         writeTokenFile(place, "k3y-0f-th3-fr0nt-d3sk", kOwnerOnly);
     }},
#if !defined(_WIN32)
    // A link to where no file is yet: writing through it would make a file of the link's choice.
    {"LinkToNoFile",
     [](const std::filesystem::path& place, const std::filesystem::path& elsewhere) {
         std::filesystem::create_symlink(elsewhere, place);
     }},
#endif
};

class NewTokenRefused : public ServeTest, public ::testing::WithParamInterface<ExistingFileCase> {};

TEST_P(NewTokenRefused, LeavesWhatIsThereAlone) {
    const std::filesystem::path place = root_ / "token";
    const std::filesystem::path elsewhere = root_ / "elsewhere";
    GetParam().make(place, elsewhere);
    const std::string before = contents(place);
    const ProgramResult result = runJournaled({"serve", "--new-token", place.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "idr210: --new-token " + place.string() +
                              " exists already; a new token goes to a new file\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(contents(place), before);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// A token that cannot be made is said with the system's reason, and nothing is left.
TEST_F(ServeTest, NewTokenInAMissingFolderSaysWhy) {
    const std::filesystem::path place = root_ / "missing" / "token";
    const ProgramResult result = runJournaled({"serve", "--new-token", place.string()});
    EXPECT_EQ(result.exitCode, 2);
    const std::string start = "idr210: --new-token " + place.string() + " cannot be made: ";
    EXPECT_THAT(result.err, ::testing::StartsWith(start));
    EXPECT_GT(result.err.size(), start.size() + 1) << "no reason given";
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(place.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Serve, NewTokenRefused, ::testing::ValuesIn(kExistingFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

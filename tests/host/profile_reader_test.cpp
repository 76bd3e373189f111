// The configuration reader answers as the Windows private-profile reader does.
#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

#include "host/host_utils.h"
#include "tests/host/host_fixture.h"

#if defined(_WIN32)
namespace {
// Windows' own reader has no line buffer to overflow; a line this long stands for any.
constexpr std::size_t kLineBuffer = 4096;
}  // namespace
#else
#include <ini.h>
#include <sys/stat.h>

namespace {
const std::size_t kLineBuffer = static_cast<std::size_t>(ini_max_line);
}  // namespace
#endif

using ::testing::ElementsAre;

namespace {

constexpr int kDefault = 9;

struct ProfileCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    int defaultValue;
    unsigned int expected;
};

void PrintTo(const ProfileCase& c, std::ostream* out) {
    *out << c.what;
}

class ProfileText : public HostTest, public ::testing::WithParamInterface<ProfileCase> {
protected:
    ScratchFolder folder_;
};

TEST_P(ProfileText, AnswersTheLeadingIntegerOrTheDefault) {
    const ProfileCase& c = GetParam();
    const std::filesystem::path file = folder_.root() / "device.ini";
    ScratchFolder::write(file, c.text);
    EXPECT_EQ(zelGetPrivateProfileInt(c.section, c.key, c.defaultValue, file.string()), c.expected);
}

// A line just longer than the reader's line buffer whose tail alone would read as "start=5".
std::string lineWithKeyInItsTail() {
    return "[port]\nnote=" + std::string(kLineBuffer - 1 - 5, 'a') + "start=5\n";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProfileText,
    ::testing::Values(
        ProfileCase{"plain_value", "[port]\nstart=5\n", "port", "start", -1, 5},
        ProfileCase{"section_name_any_case", "[PoRt]\nstart=5\n", "port", "start", -1, 5},
        ProfileCase{"key_name_any_case", "[port]\nSTART=5\n", "Port", "start", -1, 5},
        ProfileCase{"leading_integer_counts", "[port]\nstart=12abc\n", "port", "start", -1, 12},
        ProfileCase{"blanks_before_the_number", "[port]\nstart= \t 7\n", "port", "start", -1, 7},
        ProfileCase{"blanks_around_the_key", "[port]\n  start  =8\n", "port", "start", -1, 8},
        ProfileCase{"plus_sign", "[port]\nstart=+8\n", "port", "start", -1, 8},
        ProfileCase{"minus_one_is_its_pattern", "[port]\nfix=-1\n", "port", "fix", 0, 0xFFFFFFFFu},
        ProfileCase{"negative_is_its_pattern", "[port]\nfix=-5\n", "port", "fix", 0, 0xFFFFFFFBu},
        ProfileCase{"missing_section", "[other]\nstart=5\n", "port", "start", kDefault, kDefault},
        ProfileCase{"missing_key", "[port]\nfix=5\n", "port", "start", kDefault, kDefault},
        ProfileCase{"key_of_another_section", "[common]\nstart=5\n[port]\nfix=1\n", "port", "start",
                    kDefault, kDefault},
        ProfileCase{"keys_before_any_section", "start=5\n[port]\n", "port", "start", kDefault,
                    kDefault},
        ProfileCase{"negative_default_is_its_pattern", "", "port", "start", -1, 0xFFFFFFFFu},
        ProfileCase{"empty_value", "[port]\nstart=\n", "port", "start", kDefault, kDefault},
        ProfileCase{"no_number", "[port]\nstart=abc\n", "port", "start", kDefault, kDefault},
        ProfileCase{"sign_without_digits", "[port]\nstart=-x\n", "port", "start", kDefault,
                    kDefault},
        ProfileCase{"largest_value", "[port]\nstart=2147483647\n", "port", "start", 0, 0x7FFFFFFFu},
        ProfileCase{"smallest_value", "[port]\nstart=-2147483648\n", "port", "start", 0,
                    0x80000000u},
        ProfileCase{"above_range_clamps", "[port]\nstart=2147483648\n", "port", "start", 0,
                    0x7FFFFFFFu},
        ProfileCase{"far_above_range_clamps", "[port]\nstart=123456789012345678901234567890\n",
                    "port", "start", 0, 0x7FFFFFFFu},
        ProfileCase{"below_range_clamps", "[port]\nstart=-4294967297\n", "port", "start", 0,
                    0x80000000u},
        ProfileCase{"first_key_wins", "[port]\nstart=3\nstart=4\n", "port", "start", -1, 3},
        ProfileCase{"first_key_wins_in_any_case", "[port]\nStart=3\nSTART=4\n", "port", "start", -1,
                    3},
        ProfileCase{"first_key_wins_over_a_repeated_section",
                    "[port]\nstart=3\n[x]\n[port]\nstart=4\n", "port", "start", -1, 3},
        ProfileCase{"empty_first_key_wins", "[port]\nstart=\nstart=4\n", "port", "start", kDefault,
                    kDefault},
        ProfileCase{"comment_line", "[port]\n;start=5\n", "port", "start", kDefault, kDefault},
        ProfileCase{"inline_comment", "[port]\nstart=5 ;five\n", "port", "start", -1, 5},
        ProfileCase{"indented_key_is_no_continuation", "[port]\nstart=1\n  fix=3\n", "port", "fix",
                    -1, 3},
        ProfileCase{"windows_line_ends", "[port]\r\nstart=6\r\n", "port", "start", -1, 6},
        ProfileCase{"tail_of_a_long_line_is_no_key", lineWithKeyInItsTail(), "port", "start",
                    kDefault, kDefault}),

    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.what; });

class ProfileFile : public HostTest {
protected:
    ScratchFolder folder_;
};

TEST_F(ProfileFile, BackslashesOfTheHostsPathAreFolders) {
    std::filesystem::create_directories(folder_.root() / "dev" / "sub");
    ScratchFolder::write(folder_.root() / "dev" / "sub" / "device.ini", "[port]\nstart=5\n");
    const std::string file = folder_.root().string() + "\\dev\\sub\\device.ini";
    EXPECT_EQ(zelGetPrivateProfileInt("port", "start", -1, file), 5u);
}

TEST_F(ProfileFile, EveryReadIsJournaledWithThePathAsGiven) {
    const std::string file = folder_.root().string() + "\\device.ini";
    zelGetPrivateProfileInt("port", "start", -1, file);
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("zelGetPrivateProfileInt(port, start, -1, " + file + ")"));
}

TEST_F(ProfileFile, WhatIsNoReadableFileGivesTheDefault) {
    const std::filesystem::path root = folder_.root();
    std::filesystem::create_directories(root / "folder.ini");
    std::vector<std::string> names = {"missing.ini", "no-folder/device.ini", "folder.ini"};
#if !defined(_WIN32)
    // Windows has no named pipes among its files.
    ASSERT_EQ(::mkfifo((root / "pipe.ini").c_str(), 0600), 0);
    names.push_back("pipe.ini");
#endif
    for (const std::string& name : names) {
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, (root / name).string()),
                  static_cast<unsigned int>(kDefault))
            << name;
    }
    EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, ""),
              static_cast<unsigned int>(kDefault));
}

TEST_F(ProfileFile, GarbageBytesGiveTheDefaultAndSpoilNoLaterSection) {
    const std::filesystem::path file = folder_.root() / "device.ini";
    for (unsigned int seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::string garbage(4096, '\0');
        for (char& byte : garbage) {
            byte = static_cast<char>(random() & 0xFF);
        }
        ScratchFolder::write(file, garbage);
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, file.string()),
                  static_cast<unsigned int>(kDefault))
            << "seed " << seed;
        ScratchFolder::write(file, garbage + "\n[port]\nstart=5\n");
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, file.string()), 5u)
            << "seed " << seed;
    }
}

}  // namespace

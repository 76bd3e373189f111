// The configuration reader answers as the Windows private-profile reader does.
#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

#include "host/host_utils.h"
#include "tests/host/host_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using ::testing::ElementsAre;

namespace {

// Writes small configuration texts to a scratch folder, reads one integer back by section and key,
// and compares it with the answer Windows gives. A table covers the text format: names, blanks,
// quotes, number forms, overflow and repeated sections. Separate tests cover path handling, the
// journal, paths that are no readable file, and random bytes. The default of 9 lets a fallback be
// told from the 0 that a value without a number gives.
constexpr int kDefault = 9;

// One file text, one question put to it and the answer expected. The label in what names the
// generated test, so two rows must not share one.
struct ProfileCase {
    const char* what;
    // A std::string and not a C string, because a row can hold a zero byte in the middle of its
    // text.
    std::string text;
    const char* section;
    const char* key;
    // Rows that expect a number from the file use a default that would give another answer, so a
    // reader that wrongly fell back could not pass them.
    int defaultValue;
    // Unsigned like the reader's result, so negative numbers appear as their 32-bit pattern: -5 is
    // expected as 0xFFFFFFFB, which is 4294967291. Larger numbers keep their low 32 bits:
    // 4294967301 is 2^32 + 5 and gives 5.
    unsigned int expected;
};

// Prints the label in failure messages instead of the bytes of the row.
void PrintTo(const ProfileCase& c, std::ostream* out) {
    *out << c.what;
}

// Each row runs with its own fixture object and so its own scratch folder member, which lets the
// rows share one file name.
class ProfileText : public HostTest, public ::testing::WithParamInterface<ProfileCase> {
protected:
    ScratchFolder folder_;
};

// The rows keep two outcomes apart. A missing section or key, a key without an equals sign, and an
// empty, blank or empty-quoted value give the default. A value with text but no leading number,
// such as abc or a lone minus sign, gives 0. A caller that treats 0 as not configured would
// therefore mix up different cases.
TEST_P(ProfileText, AnswersAsWindowsDoes) {
    const ProfileCase& c = GetParam();
    const std::filesystem::path file = folder_.root() / "device.ini";
    ScratchFolder::write(file, c.text);
    // The search stops at the first section of the asked name and at the first matching key in it.
    // With fix=3 in one [port] and start=4 in a later [port], asking for start gives the default 9
    // and not 4.
    EXPECT_EQ(zelGetPrivateProfileInt(c.section, c.key, c.defaultValue, file.string()), c.expected);
}

// A line longer than any line buffer a reader might have, whose tail alone would read as
// "start=5".
std::string lineWithKeyInItsTail() {
    // The line is one key, note, with 5005 characters before the text start=5. A reader that cut
    // lines at a fixed length could take the rest for a new line and answer 5, while the right
    // answer is the default.
    return "[port]\nnote=" + std::string(5000, 'a') + "start=5\n";
}

// On Windows the system's own reader answers every row, so the table holds the POSIX reader to
// it.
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
        ProfileCase{"blank_value", "[port]\nstart= \t \n", "port", "start", kDefault, kDefault},
        ProfileCase{"name_without_value", "[port]\nstart\n", "port", "start", kDefault, kDefault},
        ProfileCase{"no_number_is_0", "[port]\nstart=abc\n", "port", "start", kDefault, 0},
        ProfileCase{"sign_without_digits_is_0", "[port]\nstart=-x\n", "port", "start", kDefault, 0},
        ProfileCase{"largest_value", "[port]\nstart=2147483647\n", "port", "start", 0, 0x7FFFFFFFu},
        ProfileCase{"smallest_value", "[port]\nstart=-2147483648\n", "port", "start", 0,
                    0x80000000u},
        ProfileCase{"above_range_wraps", "[port]\nstart=2147483648\n", "port", "start", 0,
                    0x80000000u},
        ProfileCase{"past_32_bits_wraps", "[port]\nstart=4294967301\n", "port", "start", 0, 5},
        ProfileCase{"below_range_wraps", "[port]\nstart=-4294967297\n", "port", "start", 0,
                    0xFFFFFFFFu},
        // 29 characters of a value are read, then the number wraps.
        ProfileCase{"far_above_range_wraps", "[port]\nstart=123456789012345678901234567890\n",
                    "port", "start", 0, 0x6E398115u},
        ProfileCase{"value_read_to_29_characters", "[port]\nstart=" + std::string(28, '0') + "12\n",
                    "port", "start", 0, 1},
        ProfileCase{"hex_prefix", "[port]\nstart=0x1F\n", "port", "start", 0, 31},
        ProfileCase{"hex_digits_any_case", "[port]\nstart=0xaB\n", "port", "start", 0, 171},
        ProfileCase{"negative_hex", "[port]\nstart=-0x10\n", "port", "start", 0, 0xFFFFFFF0u},
        ProfileCase{"hex_prefix_without_digits", "[port]\nstart=0x\n", "port", "start", kDefault,
                    0},
        ProfileCase{"upper_case_x_is_no_prefix", "[port]\nstart=0X1F\n", "port", "start", kDefault,
                    0},
        ProfileCase{"octal_prefix", "[port]\nstart=0o17\n", "port", "start", 0, 15},
        ProfileCase{"binary_prefix", "[port]\nstart=0b101\n", "port", "start", 0, 5},
        ProfileCase{"leading_zero_is_decimal", "[port]\nstart=010\n", "port", "start", 0, 10},
        ProfileCase{"double_quotes", "[port]\nstart=\"5\"\n", "port", "start", -1, 5},
        ProfileCase{"blanks_inside_quotes", "[port]\nstart=\" 5 \"\n", "port", "start", -1, 5},
        ProfileCase{"single_quotes", "[port]\nstart='7'\n", "port", "start", -1, 7},
        ProfileCase{"empty_quotes", "[port]\nstart=\"\"\n", "port", "start", kDefault, kDefault},
        ProfileCase{"opening_quote_alone", "[port]\nstart=\"5\n", "port", "start", kDefault, 0},
        ProfileCase{"quotes_that_differ", "[port]\nstart=\"5'\n", "port", "start", kDefault, 0},
        // The closing quote of a value as long as the room is cut off with the last digit.
        ProfileCase{"quoted_value_longer_than_the_room",
                    "[port]\nstart=\"" + std::string(27, '0') + "12\"\n", "port", "start", 0, 1},
        ProfileCase{"zero_byte_ends_the_value",
                    std::string("[port]\nstart=1\0"
                                "2\n",
                                16),
                    "port", "start", kDefault, 1},
        ProfileCase{"first_key_wins", "[port]\nstart=3\nstart=4\n", "port", "start", -1, 3},
        ProfileCase{"first_key_wins_in_any_case", "[port]\nStart=3\nSTART=4\n", "port", "start", -1,
                    3},
        ProfileCase{"first_key_wins_over_a_repeated_section",
                    "[port]\nstart=3\n[x]\n[port]\nstart=4\n", "port", "start", -1, 3},
        // Windows looks in the first section of a name only.
        ProfileCase{"key_only_in_a_repeated_section", "[port]\nfix=3\n[x]\n[port]\nstart=4\n",
                    "port", "start", kDefault, kDefault},
        ProfileCase{"keys_before_any_section_are_nameless", "start=3\n[]\nstart=6\n", "", "start",
                    kDefault, 3},
        ProfileCase{"empty_first_key_wins", "[port]\nstart=\nstart=4\n", "port", "start", kDefault,
                    kDefault},
        ProfileCase{"semicolon_line_is_a_key", "[port]\n;start=5\n", "port", ";start", kDefault, 5},
        ProfileCase{"semicolon_line_is_another_key", "[port]\n;start=5\n", "port", "start",
                    kDefault, kDefault},
        ProfileCase{"semicolon_after_the_value", "[port]\nstart=5 ;five\n", "port", "start", -1, 5},
        ProfileCase{"blanks_inside_the_brackets", "[ port\t]\nstart=5\n", "port", "start", -1, 5},
        ProfileCase{"section_without_its_bracket", "[port\nstart=5\n", "port", "start", kDefault,
                    kDefault},
        ProfileCase{"text_after_the_bracket", "[port] start=4\nstart=5\n", "port", "start", -1, 5},
        ProfileCase{"last_bracket_closes_the_name", "[port]x]\nstart=5\n", "port]x", "start", -1,
                    5},
        ProfileCase{"asked_names_are_trimmed", "[port]\nstart=5\n", " port\t", "\vstart ", -1, 5},
        ProfileCase{"ctrl_z_is_a_blank", "\x1A[port]\n\x1Astart=5\x1A\n", "port", "start", -1, 5},
        ProfileCase{"other_control_bytes_are_no_blanks", "[port]\n\x1Cstart=5\n", "port", "start",
                    kDefault, kDefault},
        ProfileCase{"utf8_byte_order_mark", "\xEF\xBB\xBF[port]\nstart=5\n", "port", "start", -1,
                    5},
        ProfileCase{"indented_key_is_no_continuation", "[port]\nstart=1\n  fix=3\n", "port", "fix",
                    -1, 3},
        ProfileCase{"windows_line_ends", "[port]\r\nstart=6\r\n", "port", "start", -1, 6},
        ProfileCase{"carriage_return_ends_a_line", "[port]\rstart=6\rfix=2\n", "port", "start", -1,
                    6},
        ProfileCase{"tail_of_a_long_line_is_no_key", lineWithKeyInItsTail(), "port", "start",
                    kDefault, kDefault}),

    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.what; });

// For tests that need their own paths or several files. They share the folder member and not the
// table's single file name.
class ProfileFile : public HostTest {
protected:
    ScratchFolder folder_;
};

// On POSIX a backslash is an ordinary character in a file name. Unless the reader turns it into a
// separator, it looks for one oddly named file and returns the default instead of 5.
TEST_F(ProfileFile, BackslashesOfTheHostsPathAreFolders) {
    std::filesystem::create_directories(folder_.root() / "dev" / "sub");
    ScratchFolder::write(folder_.root() / "dev" / "sub" / "device.ini", "[port]\nstart=5\n");
    // The root keeps the platform's own separators and only the part after it uses backslashes, so
    // on POSIX the reader gets both kinds in one path.
    const std::string file = folder_.root().string() + "\\dev\\sub\\device.ini";
    EXPECT_EQ(zelGetPrivateProfileInt("port", "start", -1, file), 5u);
}

// No file is written here, so the read itself finds nothing and must still be journaled. The entry
// shows the caller's path with its backslash, not the converted one.
TEST_F(ProfileFile, EveryReadIsJournaledWithThePathAsGiven) {
    const std::string file = folder_.root().string() + "\\device.ini";
    zelGetPrivateProfileInt("port", "start", -1, file);
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("zelGetPrivateProfileInt(port, start, -1, " + file + ")"));
}

TEST_F(ProfileFile, WhatIsNoReadableFileGivesTheDefault) {
    const std::filesystem::path root = folder_.root();
    std::filesystem::create_directories(root / "folder.ini");
    // Covers a missing file, a file in a missing folder, and a folder whose name looks like a
    // file's. The last one exists, so checking for existence is not enough.
    std::vector<std::string> names = {"missing.ini", "no-folder/device.ini", "folder.ini"};
#if !defined(_WIN32)
    // Windows has no named pipes among its files.
    ASSERT_EQ(::mkfifo((root / "pipe.ini").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits until something opens it for writing. A reader
    // that simply opened this path would hang the test, so it has to notice beforehand that this
    // is no regular file, or open it without waiting.
    names.push_back("pipe.ini");
#endif
    for (const std::string& name : names) {
        // The reader returns an unsigned number and the default is a signed constant. The cast
        // keeps the comparison between equal types and avoids a sign-compare warning.
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, (root / name).string()),
                  static_cast<unsigned int>(kDefault))
            << name;
    }
    // An empty path is asked for directly, because joining an empty name to the root would give
    // the folder instead.
    EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, ""),
              static_cast<unsigned int>(kDefault));
}

// Random bytes can include brackets, equals signs, line ends and zeros in any order. Each text is
// read twice: alone, where the key must not be found, and followed by a proper section, which must
// still be found.
TEST_F(ProfileFile, GarbageBytesGiveTheDefaultAndSpoilNoLaterSection) {
    const std::filesystem::path file = folder_.root() / "device.ini";
    // The seeds are fixed and the C++ standard defines the sequence of mt19937, so a failing seed
    // printed in the message gives the same bytes again on another machine.
    for (unsigned int seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::string garbage(4096, '\0');
        for (char& byte : garbage) {
            // Keeps the low eight bits of each random number, so that byte values from 0 to 255
            // can occur.
            byte = static_cast<char>(random() & 0xFF);
        }
        ScratchFolder::write(file, garbage);
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, file.string()),
                  static_cast<unsigned int>(kDefault))
            << "seed " << seed;
        // The leading line feed ends whatever line the garbage left open. Without it the section
        // header could become the tail of that line and would not be recognised.
        ScratchFolder::write(file, garbage + "\n[port]\nstart=5\n");
        EXPECT_EQ(zelGetPrivateProfileInt("port", "start", kDefault, file.string()), 5u)
            << "seed " << seed;
    }
}

}  // namespace

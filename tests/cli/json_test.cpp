// The command-line host's --json output parsed back: one object per result, UTF-8 texts.
#include "tests/cli/cli_fixture.h"

namespace {

using nlohmann::json;

// Takes output that must hold exactly one object. With more than one the test is marked as failed
// and goes on with the first.
json onlyObject(const ProgramResult& result) {
    const std::vector<json> objects = jsonLines(result.out);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(objects.size(), 1u) << result.out;
    // front() on an empty vector is undefined, so no output gives a null json. A later at() on
    // that throws, which GoogleTest reports as a failure of the test.
    return objects.empty() ? json() : objects.front();
}

TEST_F(CliTest, ReadGivesTheSampleCardAsOneObject) {
    const ProgramResult result = run({"read", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json card = onlyObject(result);
    EXPECT_EQ(card.at("type"), "identity");
    EXPECT_EQ(card.at("name"), "\xE5\xBC\xA0\xE4\xBC\x9F");  // 张伟
    EXPECT_EQ(card.at("sex"), "\xE7\x94\xB7");               // 男
    EXPECT_EQ(card.at("nation"), "\xE6\xB1\x89");            // 汉
    EXPECT_EQ(card.at("birth_date"), "19900307");
    EXPECT_EQ(card.at("id_number"), "110105199003071239");
    // 北京市公安局朝阳分局
    EXPECT_EQ(card.at("issuing_authority"),
              "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE5\x85\xAC\xE5\xAE\x89\xE5\xB1\x80\xE6\x9C"
              "\x9D\xE9\x98\xB3\xE5\x88\x86\xE5\xB1\x80");
    EXPECT_EQ(card.at("valid_from"), "20150101");
    EXPECT_EQ(card.at("valid_to"), "20350101");
    // at() throws when a key is absent, so this asks for a key that is there and holds null, not
    // for one left out.
    EXPECT_EQ(card.at("new_address"), nullptr);
    // Absolute, so it opens from wherever the program was started.
    EXPECT_EQ(card.at("portrait"), pathOf("img/" + kSamplePortrait));
    EXPECT_EQ(card.at("portrait_saved"), true);
    // The program heard the device's host event 1002 for this read.
    EXPECT_EQ(card.at("event"), true);
    EXPECT_EQ(card.at("serial_number"), nullptr);
}

TEST_F(CliTest, ReadWithoutEventSaysSo) {
    // Against the plain read above, these settings change two keys: event becomes false and
    // serial_number gets a value.
    writeFile("dev/device.ini", "[common]\nnotify_2nd_read_event=0\nread-2nd-id-with-2nd=1\n");
    const json card = onlyObject(run({"--device-dir", "dev", "--json", "read"}));
    EXPECT_EQ(card.at("event"), false);
    // A string and not a number, since a JSON number cannot keep the leading zero.
    EXPECT_EQ(card.at("serial_number"), "0305419896");
}

// Simple mode names no portrait: both keys are there, without a value.
TEST_F(CliTest, ReadWithoutPortraitHasNullPortraitKeys) {
    writeFile("dev/device.ini", "[common]\nsimple-read-enabled=1\n");
    const json card = onlyObject(run({"--device-dir", "dev", "-j", "read"}));
    EXPECT_EQ(card.at("portrait"), nullptr);
    EXPECT_EQ(card.at("portrait_saved"), nullptr);
}

// The card comes first, then the failure it ended in.
TEST_F(CliTest, PortraitNotSavedIsFalse) {
    // Has to come before the read: remove() deletes a folder only while it is empty, and a saved
    // portrait would make it throw.
    std::filesystem::remove(work_ / "img");
    const ProgramResult result = run({"read", "--json"});
    EXPECT_EQ(result.exitCode, 9);
    const std::vector<json> objects = jsonLines(result.out);
    // Stops here on any other count, as both objects are reached by index below.
    ASSERT_EQ(objects.size(), 2u) << result.out;
    const json& card = objects[0];
    EXPECT_EQ(card.at("portrait"), pathOf("img/" + kSamplePortrait));
    EXPECT_EQ(card.at("portrait_saved"), false);
    // Compares the whole object, so an extra key would fail too. Its code is the same 9 as the
    // exit code.
    EXPECT_EQ(objects[1], json({{"type", "error"},
                                {"code", 9},
                                {"message", "the portrait " + pathOf("img/" + kSamplePortrait) +
                                                " was not saved: no folder img in the current "
                                                "directory"}}));
}

TEST_F(CliTest, InvalidGbkStaysValidJson) {
    // The name's bytes are FF, which begins no GBK character, then 41, the letter A, then D5C5,
    // one whole character. Only the first may be replaced; a raw FF in the output would not be
    // UTF-8, and the parser would refuse the line.
    const json card = onlyObject(
        run({"read", "--json", "--scenario",
             scenarioFrom("sample.json", R"({"card": {"name": {"hex": "FF41D5C5"}}})")}));
    // The literal is split because a hex escape takes every hex digit that follows: with the A in
    // the same literal, \xBDA would be read as one escape.
    EXPECT_EQ(card.at("name"),
              "\xEF\xBF\xBD"
              "A\xE5\xBC\xA0");  // U+FFFD A 张
}

TEST_F(CliTest, IcCardGivesItsNumber) {
    const json card = onlyObject(
        run({"read", "--type", "ic", "--json", "--scenario", scenarioFrom("ic_card.json")}));
    EXPECT_EQ(card, json({{"type", "ic"}, {"card_number", "1295788826"}}));
}

TEST_F(CliTest, UidGivesTheSerialNumber) {
    EXPECT_EQ(onlyObject(run({"uid", "--json"})), json({{"type", "uid"}, {"uid", "0305419896"}}));
}

TEST_F(CliTest, InfoDescribesTheDevice) {
    const json info = onlyObject(run({"--json", "info"}));
    EXPECT_EQ(info.at("type"), "device");
    EXPECT_EQ(info.at("hardware_type"), 4);
    EXPECT_EQ(info.at("hardware_name"), kHardwareName);
    EXPECT_EQ(info.at("port"), 1001);
    EXPECT_EQ(info.at("sam_id"), "05.01-20150101-0012345678-1234567890");
    EXPECT_EQ(info.at("functions"), json({"read_card", "read_ic", "read_uid"}));
    // nlohmann::json turns a braced list of pairs that begin with strings into an object, and
    // other lists into an array. So this is an array of two objects, and their order counts.
    EXPECT_EQ(info.at("card_types"), json({{{"code", 1}, {"name", kIdentityCardName}},
                                           {{"code", 7}, {"name", kIcCardName}}}));
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    // Expected twice: as the program's exit code and as "code" in the object.
    int code;
    std::string message;
};

void PrintTo(const ErrorCase& row, std::ostream* out) {
    *out << row.name;
}

const ErrorCase kErrorCases[] = {
    {"UnknownSubcommand",
     {"-j", "scan"},
     2,
     "unknown subcommand 'scan'; the subcommands are " + kSubcommandList +
         " (idr210 --help shows the usage)"},
    // -j among other short flags counts before the parse fails.
    {"UnknownOptionBesideShortFlags",
     {"-vj", "info", "--bogus"},
     2,
     "unknown option --bogus (idr210 --help shows the usage)"},
    {"BadBeep",
     {"beep", "0", "--json"},
     2,
     "beep N takes a whole number from 1 to 10000, and '0' is not one (idr210 --help shows "
     "the usage)"},
    {"NoCard", {"--json", "read", "--scenario", "no_card"}, 6, "no card on the reader"},
    {"MissingScenario",
     {"--json", "uid", "--scenario", "missing.json"},
     8,
     "scenario file 'missing.json': cannot be opened: No such file or directory"},
};

// CliTest is a fixture already, so only the parameter interface is added. TestWithParam would
// bring in ::testing::Test a second time.
class JsonErrorTest : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

// The failure is on standard output as an object, and on standard error as the same one line.
TEST_P(JsonErrorTest, IsAnObjectAndTheLineOnStandardError) {
    // A copy, because the parameter is const and an argument may be replaced below.
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        // The table has the word no_card where a scenario's path belongs, and the path is filled
        // in here, inside the running test. "missing.json" stays as written, since that row is
        // about a file that cannot be opened.
        if (argument == "no_card") {
            argument = scenarioFrom("no_card.json");
        }
    }
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().code);
    EXPECT_EQ(
        onlyObject(result),
        json({{"type", "error"}, {"code", GetParam().code}, {"message", GetParam().message}}));
    // Only the end is compared, so other lines may come before the message on standard error.
    EXPECT_THAT(result.err, ::testing::EndsWith("idr210: " + GetParam().message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Failures, JsonErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

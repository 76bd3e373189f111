// The identity card's checks as `read` shows them: the "checks" object under --json, one line of
// text for what failed, today taken from this computer's clock.
#include <ctime>

#include "tests/cli/cli_fixture.h"

namespace {

using nlohmann::json;

// A day `offset` days from today on this computer's clock, "YYYYMMDD".
std::string localDay(int offset) {
    // The offset is widened to time_t before it is multiplied, so the product is formed in that
    // type; -1 takes 86400 seconds off the present time.
    std::time_t when = std::time(nullptr) + static_cast<std::time_t>(offset) * 24 * 60 * 60;
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", std::localtime(&when));
    return text;
}

// One row of the table: the card's changes, and what both forms of `read` must then show. The name
// becomes part of the test's name, so it is unique and made of letters and digits.
struct ChecksCase {
    const char* name;
    // The sample card's texts replaced.
    json card;
    // The whole object expected, not a patch: it is compared for equality, so a key too many or
    // too few fails, and a null in it is a value the program must print.
    json checks;
    // The line `read` adds to the card; empty: none.
    std::string textLine;
};

// GoogleTest finds this by the argument's type and shows the row's name instead of its bytes.
void PrintTo(const ChecksCase& row, std::ostream* out) {
    *out << row.name;
}

json passed() {
    return {{"id_number", "ok"}, {"birth_date", "ok"}, {"sex", "ok"}, {"validity", "ok"}};
}

json passedBut(const char* key, const json& value) {
    json checks = passed();
    checks[key] = value;
    return checks;
}

// CliTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CardChecks : public CliTest, public ::testing::WithParamInterface<ChecksCase> {};

TEST_P(CardChecks, AreInTheJsonAndTheText) {
    json scenario = json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "sample.json"));
    // A merge patch replaces the keys it names and keeps the others, so a row changes only what
    // its check needs; the empty object of the first row leaves the sample as it is.
    scenario["card"].merge_patch(GetParam().card);
    const std::string file = writeScenario(scenario);

    const ProgramResult asJson = run({"--scenario", file, "read", "--json"});
    // A failed check is a finding about the card, not an error of the program: exit code 0 is
    // expected for every row.
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    const std::vector<json> objects = jsonLines(asJson.out);
    ASSERT_EQ(objects.size(), 1u) << asJson.out;
    EXPECT_EQ(objects[0].at("checks"), GetParam().checks);

    const ProgramResult asText = run({"--scenario", file, "read"});
    ASSERT_EQ(asText.exitCode, 0) << asText.err;
    const std::size_t at = asText.out.find("checks failed:");
    if (GetParam().textLine.empty()) {
        EXPECT_EQ(at, std::string::npos) << asText.out;
    } else {
        ASSERT_NE(at, std::string::npos) << asText.out;
        // Compared from the heading to the end of the output, so the line must come last and be
        // the only one about checks.
        EXPECT_EQ(asText.out.substr(at), GetParam().textLine + "\n");
    }
}

const std::string kLongTerm = "\xE9\x95\xBF\xE6\x9C\x9F";  // 长期

// The sample's number 110105199003071239 carries the birth date in its digits 7 to 14, 19900307,
// and the sex in its 17th, where the odd 3 means male. The date and sex rows change the card's own
// text against it. BirthDateNoDay changes the number too, check character included (its weighted
// sum is 220, remainder 0 modulo 11, hence 1), so that only the date is at fault. MalformedNumber
// has 17 characters, which leaves nothing to compare the birth date and the sex with: both are
// null.
INSTANTIATE_TEST_SUITE_P(
    Table, CardChecks,
    ::testing::Values(
        ChecksCase{"SampleCardPasses", json::object(), passed(), ""},
        ChecksCase{"EndsToday", {{"valid_to", localDay(0)}}, passed(), ""},
        ChecksCase{"EndedYesterday",
                   {{"valid_from", "20000101"}, {"valid_to", localDay(-1)}},
                   passedBut("validity", "expired"),
                   "checks failed:     the card has expired: valid 20000101 - " + localDay(-1)},
        ChecksCase{
            "StartsTomorrow",
            {{"valid_from", localDay(1)}, {"valid_to", "20991231"}},
            passedBut("validity", "not_yet_valid"),
            "checks failed:     the card is not valid yet: valid " + localDay(1) + " - 20991231"},
        ChecksCase{"LongTerm", {{"valid_to", kLongTerm}}, passed(), ""},
        ChecksCase{
            "ValidityNoDate",
            {{"valid_to", "2035.01.01"}},
            passedBut("validity", "not_a_date"),
            "checks failed:     the validity \"20150101\" - \"2035.01.01\" is no period of days"},
        ChecksCase{"WrongCheckCharacter",
                   {{"id_number", "11010519900307123X"}},
                   passedBut("id_number", "wrong_check_character"),
                   "checks failed:     the ID number's check character does not match its other "
                   "digits"},
        ChecksCase{"MalformedNumber",
                   {{"id_number", "1101051990030712"}},
                   {{"id_number", "malformed"},
                    {"birth_date", nullptr},
                    {"sex", nullptr},
                    {"validity", "ok"}},
                   "checks failed:     the ID number is not 17 digits and a check character"},
        ChecksCase{"BirthDateDiffers",
                   {{"birth_date", "19900308"}},
                   passedBut("birth_date", "differs"),
                   "checks failed:     the birth date differs from the ID number's 19900307"},
        ChecksCase{"BirthDateNoDay",
                   {{"birth_date", "19930229"}, {"id_number", "110105199302291231"}},
                   passedBut("birth_date", "not_a_date"),
                   "checks failed:     the birth date \"19930229\" is no day of the calendar"},
        // 女; the line names 男
        ChecksCase{"SexDiffers",
                   {{"sex", "\xE5\xA5\xB3"}},
                   passedBut("sex", "differs"),
                   "checks failed:     the sex differs from the ID number's \xE7\x94\xB7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Simple mode keeps the blanks around the texts; the checks look past them.
TEST_F(CliTest, ChecksLookPastTheBlanksOfASimpleRead) {
    writeFile("dev/device.ini", "[common]\nsimple-read-enabled=1\n");
    const std::string file = scenarioFrom("sample.json", R"({"card": {"valid_to": " 20350101 "}})");
    const std::vector<json> objects =
        jsonLines(run({"--device-dir", "dev", "--scenario", file, "-j", "read"}).out);
    ASSERT_EQ(objects.size(), 1u);
    // The blanks must still be in the output; without them the passing checks below would prove
    // nothing about blanks.
    EXPECT_EQ(objects[0].at("valid_to"), " 20350101 ");
    EXPECT_EQ(objects[0].at("checks"), passed());
}

}  // namespace

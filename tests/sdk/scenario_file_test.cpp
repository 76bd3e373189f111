// Scenario files: the committed examples, the format's forms, its refusals and its round trip.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// Checks the JSON scenario format from both sides: what the parser accepts, what it refuses, and
// whether dumpScenario writes text that parses back to an equal scenario. The example files come
// from SDTSIM_SCENARIO_DIR and each is judged by a check of its own, while buffer forms and
// mistakes are tables of short JSON strings. Parsing and loading are separate steps: the parser
// reports mistakes as std::runtime_error, and sdtsim::load, which also takes scenarios built in
// code, throws std::invalid_argument.
std::string examplePath(const std::string& name) {
    return std::string(SDTSIM_SCENARIO_DIR) + "/" + name;
}

// Turns the outcome into text, so accepted input fails the substring match with a readable
// "(accepted)". An exception of another type is not caught and fails the test by itself.
std::string parseError(const std::string& json) {
    try {
        sdtsim::parseScenario(json);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

struct Example {
    const char* what;
    const char* file;
    // Each example promises something different, so the row brings its own assertions.
    std::function<void(const sdtsim::Scenario&)> check;
};

// Null when the card is absent or of another type. The pointer leads into the caller's card and is
// good only as long as that card lives.
const sdtsim::IdentityCard* identityIn(const sdtsim::Card& card) {
    return std::get_if<sdtsim::IdentityCard>(&card);
}

// Where a check indexes the timeline or looks up a buffer, an ASSERT on the size or count comes
// first, so a shortened example fails with a message instead of reading outside the container.
const Example kExamples[] = {
    {"Sample", "sample.json",
     [](const sdtsim::Scenario& s) { EXPECT_EQ(s, sdtsim::builtInScenario()); }},
    {"IcCard", "ic_card.json",
     [](const sdtsim::Scenario& s) {
         EXPECT_EQ(s.card, sdtsim::Card(sdtsim::IcCard{"1A2B3C4D"}));
         EXPECT_EQ(s.readerPorts, std::set<int>{1001});
     }},
    {"NoCard", "no_card.json",
     [](const sdtsim::Scenario& s) {
         EXPECT_TRUE(std::holds_alternative<std::monostate>(s.card));
         EXPECT_FALSE(s.samId.empty());
     }},
    {"NoReader", "no_reader.json",
     [](const sdtsim::Scenario& s) { EXPECT_TRUE(s.readerPorts.empty()); }},
    {"ComReader", "com_reader.json",
     [](const sdtsim::Scenario& s) {
         EXPECT_EQ(s.readerPorts, std::set<int>{3});
         EXPECT_EQ(s.card, sdtsim::builtInScenario().card);
     }},
    {"HostileText", "hostile_text.json",
     [](const sdtsim::Scenario& s) {
         for (const char* call : {"ReadBaseMsg", "ReadBaseMsgPhoto"}) {
             ASSERT_EQ(s.buffers.count(call), 1u) << call;
             const auto& bytes = s.buffers.at(call);
             // A full-sized buffer without a single zero is what makes this text hostile: code
             // that looks for the terminator finds none inside the buffer.
             EXPECT_EQ(bytes.size(), std::size_t{sdt::kTextBufferSize}) << call;
             EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 0) << call;
         }
         EXPECT_NE(identityIn(s.card), nullptr);
     }},
    {"Watch", "watch.json",
     [](const sdtsim::Scenario& s) {
         // Steps 0 to 3 are looked at below: no card, card a, no card, card b.
         ASSERT_GE(s.timeline.size(), 4u);
         const sdtsim::IdentityCard* a = identityIn(s.timeline[1].card);
         const sdtsim::IdentityCard* b = identityIn(s.timeline[3].card);
         ASSERT_NE(a, nullptr);
         ASSERT_NE(b, nullptr);
         EXPECT_TRUE(std::holds_alternative<std::monostate>(s.timeline[0].card));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(s.timeline[2].card));
         // The two cards differ in number and serial alike, so either one is enough to notice the
         // change.
         EXPECT_NE(a->idNumber, b->idNumber);
         EXPECT_NE(a->serial, b->serial);
         // The first card stays for several polls, so the same card is seen more than once in a
         // row.
         EXPECT_GT(s.timeline[1].polls, 1);
     }},
    {"Unplugged", "unplugged.json",
     [](const sdtsim::Scenario& s) {
         // Steps 1 to 4 are looked at: a card, the reader gone, the reader back, and a card again.
         ASSERT_GE(s.timeline.size(), 5u);
         EXPECT_NE(identityIn(s.timeline[1].card), nullptr);
         EXPECT_FALSE(s.timeline[2].reader);
         EXPECT_TRUE(std::holds_alternative<std::monostate>(s.timeline[2].card));
         EXPECT_TRUE(s.timeline[3].reader);
         EXPECT_NE(identityIn(s.timeline[4].card), nullptr);
     }},
};

class ExampleTest : public ReaderTestWith<Example> {};

TEST_P(ExampleTest, LoadsAndHoldsWhatItsNameSays) {
    const sdtsim::Scenario scenario = sdtsim::loadScenarioFile(examplePath(GetParam().file));
    GetParam().check(scenario);
    // Parsing alone does not prove an example usable, because load makes further checks of its
    // own.
    EXPECT_NO_THROW(sdtsim::load(scenario));
}

INSTANTIATE_TEST_SUITE_P(Committed, ExampleTest, ::testing::ValuesIn(kExamples), RowName());

using ScenarioFileTest = ReaderTest;

TEST_F(ScenarioFileTest, SampleCardIsBelievable) {
    const sdtsim::IdentityCard card = sampleCard();
    ASSERT_EQ(card.idNumber.size(), 18u);
    // Digits 7 to 14 of the number are the birth date, 19900307 in 110105199003071239.
    EXPECT_EQ(card.idNumber.substr(6, 8), card.birthDate);
    // The weights of the check digit for the first 17 digits. For 110105199003071239 the weighted
    // sum is 190, the remainder by 11 is 3, and index 3 of the string below is 9, the number's
    // last digit. An edited sample number needs a new check digit.
    const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        sum += (card.idNumber[i] - '0') * weights[i];
    }
    EXPECT_EQ(card.idNumber[17], "10X98765432"[sum % 11]) << "check digit";
    EXPECT_EQ(card.sex, "\xC4\xD0" /* 男 */);
    EXPECT_EQ((card.idNumber[16] - '0') % 2, 1) << "an odd sequence digit for a man";
}

TEST_F(ScenarioFileTest, EmptyObjectIsTheDefaultScenario) {
    // No key is required, and a missing one leaves the member as a default-constructed scenario
    // has it.
    EXPECT_EQ(sdtsim::parseScenario("{}"), sdtsim::Scenario{});
}

TEST_F(ScenarioFileTest, TextsBecomeGbkOrExactBytes) {
    const sdtsim::Scenario scenario = sdtsim::parseScenario(R"({
        "sam_id": "\u672a\u77e5",
        "card": {"type": "identity", "name": "未知", "sex": {"hex": "FF00C4"}}})");
    EXPECT_EQ(scenario.samId, "\xCE\xB4\xD6\xAA" /* 未知 */);
    const auto& card = std::get<sdtsim::IdentityCard>(scenario.card);
    EXPECT_EQ(card.name, "\xCE\xB4\xD6\xAA" /* 未知 */);
    // The length is given because the second byte is zero and would otherwise end the string.
    EXPECT_EQ(card.sex, std::string("\xFF\x00\xC4", 3));
}

TEST_F(ScenarioFileTest, IdentityCardFieldsWithoutKeysTakeTheirDefaults) {
    const auto card = std::get<sdtsim::IdentityCard>(
        sdtsim::parseScenario(R"({"card": {"type": "identity", "serial": "0012d687"}})").card);
    // 0x90 is 144 in decimal, the form in which a scenario file would have to write it.
    EXPECT_EQ(card.managementResult, 0x90);
    EXPECT_EQ(card.portrait, sdtsim::IdentityCard::Portrait::CurrentDirectory);
    // The eight digits are read in pairs, from left to right, with lower-case digits accepted.
    EXPECT_EQ(card.serial, (std::array<unsigned char, 4>{0x00, 0x12, 0xD6, 0x87}));
    EXPECT_TRUE(card.name.empty());
}

struct BufferForm {
    const char* what;
    const char* json;
    std::vector<unsigned char> bytes;
};

// A fill takes a number or a hex string and covers the whole buffer of its function unless a
// length is given. A text is converted to GBK and gets no terminating zero: 男A becomes just C4, D0
// and 41.
const BufferForm kBufferForms[] = {
    {"HexWithSpaces", R"({"hex": "41 42 00 ff"})", {0x41, 0x42, 0x00, 0xFF}},
    {"FillWholeBuffer", R"({"fill": "0x41"})",
     std::vector<unsigned char>(sdt::kIcSerialBufferSize, 0x41)},
    {"FillWithLength", R"({"fill": 7, "length": 3})", {7, 7, 7}},
    {"TextAsGbkWithoutZero", R"({"text": "男A"})", {0xC4, 0xD0, 'A'}},
};

class BufferFormTest : public ReaderTestWith<BufferForm> {};

TEST_P(BufferFormTest, GivesTheseBytes) {
    // All forms are tried on one function, whose buffer size decides how far a fill without a
    // length reaches.
    const sdtsim::Scenario scenario = sdtsim::parseScenario(
        std::string(R"({"buffers": {"Routon_IC_HL_ReadCardSN": )") + GetParam().json + "}}");
    EXPECT_EQ(scenario.buffers.at("Routon_IC_HL_ReadCardSN"), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Forms, BufferFormTest, ::testing::ValuesIn(kBufferForms), RowName());

// The place is the path of the offending key and the problem a fragment of the message. They are
// searched for separately, so the words around them may change.
struct Refusal {
    const char* what;
    const char* json;
    const char* place;
    const char* problem;
};

// Misspelt keys and names such as nmae, serail and Authentciate are the mistakes under test;
// correcting one would make its row valid. Limits are tried from just outside: length 1025 where
// 1024 is the most, and 4294967296, which is 2 to the power of 32 and too large for a 32-bit int.
// An empty place means that the message names no key path to check.
const Refusal kRefusals[] = {
    {"NotJson", "{\"card\": ", "", "not valid JSON"},
    {"NotAnObject", "[1001]", "", "expected an object"},
    {"KeyGivenTwice", R"({"sam_id": "a", "sam_id": "b"})", "", "\"sam_id\" is given twice"},
    {"TypoInTopKey", R"({"reader_port": [1001]})", "reader_port", "unknown key"},
    {"TypoInCardKey", R"({"card": {"type": "identity", "nmae": "x"}})", "card.nmae", "unknown key"},
    {"IcCardWithIdentityKey", R"({"card": {"type": "ic", "name": "x"}})", "card.name",
     "unknown key"},
    {"CardWithoutType", R"({"card": {"name": "x"}})", "card.type", "missing"},
    {"UnknownCardType", R"({"card": {"type": "passport"}})", "card.type", "\"passport\""},
    {"TextOfWrongType", R"({"sam_id": 5})", "sam_id", "got a number"},
    {"TextGbkLacks", R"({"card": {"type": "identity", "name": "😀"}})", "card.name", "GBK"},
    {"HexTextOddDigits", R"({"card": {"type": "ic", "serial": {"hex": "ABC"}}})", "card.serial.hex",
     "odd number"},
    {"SerialTooShort", R"({"card": {"type": "identity", "serial": "123456"}})", "card.serial",
     "8 hexadecimal digits"},
    {"SerialNotHex", R"({"card": {"type": "identity", "serial": "1234567G"}})", "card.serial",
     "'G'"},
    {"ManagementResultAsText", R"({"card": {"type": "identity", "management_result": "144"}})",
     "card.management_result", "expected an integer"},
    {"UnknownPortraitPlace", R"({"card": {"type": "identity", "portrait": "desk"}})",
     "card.portrait", "\"current\", \"device\" or \"none\""},
    {"PortOutOfRange", R"({"reader_ports": [1000]})", "reader_ports[0]", "COM 1 to 16"},
    {"PortsNotAnArray", R"({"reader_ports": 1001})", "reader_ports", "expected an array"},
    {"CardAndTimeline", R"({"card": null, "timeline": [{"card": null, "polls": 1}]})", "timeline",
     "not both"},
    {"EmptyTimeline", R"({"timeline": []})", "timeline", "at least one step"},
    {"StepWithoutPolls", R"({"timeline": [{"card": null}]})", "timeline[0]", "\"polls\""},
    {"StepWithZeroPolls", R"({"timeline": [{"card": null, "polls": 0}]})", "timeline[0].polls",
     "from 1"},
    {"StepCardTypo", R"({"timeline": [{"card": {"type": "ic", "serail": "1"}, "polls": 1}]})",
     "timeline[0].card.serail", "unknown key"},
    {"StepKeyTypo", R"({"timeline": [{"card": null, "polls": 1, "reder": false}]})",
     "timeline[0].reder", "unknown key"},
    {"StepWithoutReaderHoldsACard",
     R"({"timeline": [{"reader": false, "card": {"type": "ic", "serial": "1"}, "polls": 1}]})",
     "timeline[0].card", "a step without a reader holds no card"},
    {"StepReaderNotTrueOrFalse", R"({"timeline": [{"reader": 0, "polls": 1}]})",
     "timeline[0].reader", "expected true or false, got a number"},
    {"StepWithReaderButNoCard", R"({"timeline": [{"reader": true, "polls": 1}]})", "timeline[0]",
     "\"reader\": false"},
    {"AnswerForUnknownFunction", R"({"answers": {"Authentciate": 0}})", "answers.Authentciate",
     "not one of the SDK's functions"},
    {"AnswerNotAnInteger", R"({"answers": {"Authenticate": 1.5}})", "answers.Authenticate",
     "expected an integer"},
    {"AnswerOutOfIntRange", R"({"answers": {"Authenticate": 4294967296}})", "answers.Authenticate",
     "4294967296"},
    {"BufferOfCallWithoutBuffer", R"({"buffers": {"Authenticate": {"hex": "00"}}})",
     "buffers.Authenticate", "fills a buffer"},
    {"BufferWithTwoForms", R"({"buffers": {"ReadBaseMsg": {"hex": "00", "fill": 1}}})",
     "buffers.ReadBaseMsg", "exactly one of"},
    {"BufferFillNotAByte", R"({"buffers": {"ReadBaseMsg": {"fill": "0x141"}}})",
     "buffers.ReadBaseMsg.fill", "\"0x41\""},
    {"BufferFillTooLong", R"({"buffers": {"ReadBaseMsg": {"fill": 1, "length": 1025}}})",
     "buffers.ReadBaseMsg.length", "0 to 1024"},
    {"LengthWithoutFill", R"({"buffers": {"ReadBaseMsg": {"hex": "00", "length": 1}}})",
     "buffers.ReadBaseMsg.length", "only a \"fill\""},
    {"NegativeDelay", R"({"delay_ms": -1})", "delay_ms", "from 0 to 10000"},
    {"CommentNotText", R"({"comment": 1})", "comment", "expected a string"},
};

using RefusalTest = ::testing::TestWithParam<Refusal>;

TEST_P(RefusalTest, NamesThePlaceAndTheProblem) {
    // With an empty place, only the "scenario: " prefix is required besides the problem.
    const std::string place = std::string("scenario: ") + GetParam().place;
    EXPECT_THAT(parseError(GetParam().json),
                AllOf(HasSubstr(place), HasSubstr(GetParam().problem)));
}

INSTANTIATE_TEST_SUITE_P(Mistakes, RefusalTest, ::testing::ValuesIn(kRefusals), RowName());

TEST_F(ScenarioFileTest, DevicePortraitTakesItsDirectoryBeforeLoading) {
    sdtsim::Scenario scenario =
        sdtsim::parseScenario(R"({"card": {"type": "identity", "portrait": "device"}})");
    // The parser has accepted a device portrait without a directory; load insists on one, because
    // the photo would have nowhere to go.
    EXPECT_THROW(sdtsim::load(scenario), std::invalid_argument);
    scenario.deviceDirectory = scratch_.path().string();
    EXPECT_NO_THROW(sdtsim::load(scenario));
}

TEST_F(ScenarioFileTest, FileErrorsNameTheFile) {
    const std::string missing = (scratch_.path() / "missing.json").string();
    try {
        sdtsim::loadScenarioFile(missing);
        // Records the failure without leaving the test, so the second file is still tried.
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), AllOf(HasSubstr(missing), HasSubstr("cannot be opened")));
    }

    const std::string typo = (scratch_.path() / "typo.json").string();
    // The stream is a temporary and closes here, so the text is complete before the file is
    // loaded.
    std::ofstream(typo) << R"({"delay": 5})";
    try {
        sdtsim::loadScenarioFile(typo);
        ADD_FAILURE() << "a typo was accepted";
    } catch (const std::runtime_error& error) {
        // The message needs both the quoted path and the key's place, since a caller with several
        // files could not tell them apart by the key alone.
        EXPECT_THAT(error.what(),
                    AllOf(HasSubstr("'" + typo + "'"), HasSubstr("delay: unknown key")));
    }
}

// A scenario made in code passes the file's checks of its timeline too.
TEST_F(ScenarioFileTest, LoadRefusesATimelineStepTheFileWouldRefuse) {
    sdtsim::IdentityCard inDevice = sampleCard();
    inDevice.portrait = sdtsim::IdentityCard::Portrait::DeviceDirectory;
    // The first step holds a card although its reader is gone; the second holds a card whose
    // portrait needs a device directory that the scenario does not name.
    for (const sdtsim::Placement& step :
         {sdtsim::Placement{sampleCard(), 1, false}, sdtsim::Placement{inDevice, 1}}) {
        sdtsim::Scenario scenario;
        // A valid step goes first, so the check has to look beyond the start of the timeline.
        scenario.timeline = {{std::monostate{}, 1}, step};
        EXPECT_THROW(sdtsim::load(scenario), std::invalid_argument) << step.reader;
    }
}

TEST_F(ScenarioFileTest, LoadRefusesNamesThatAreNoSdkFunction) {
    sdtsim::Scenario answers;
    // Misspelt on purpose; the correct name would be accepted as an answer.
    answers.answers["Authentciate"] = 0;
    EXPECT_THROW(sdtsim::load(answers), std::invalid_argument);
    sdtsim::Scenario buffers;
    // Here the name is a real SDK function, but one that fills no buffer.
    buffers.buffers["Authenticate"] = {0};
    EXPECT_THROW(sdtsim::load(buffers), std::invalid_argument);
}

// Gathers values that a careless dump would lose or alter: bytes that are no valid GBK, a zero
// inside a text, negative results, an empty buffer, a step without a reader and a serial that is
// not hexadecimal. It is only dumped and compared, never loaded.
sdtsim::Scenario hostileScenario() {
    sdtsim::IdentityCard card = sampleCard();
    // The count of 3 keeps the zero and the byte after it.
    card.name = std::string("\xFF\x00\x81", 3);
    card.newAddress = "\xC9\xCF\xBA\xA3" /* 上海 */;
    card.managementResult = -3;
    card.portrait = sdtsim::IdentityCard::Portrait::DeviceDirectory;
    sdtsim::Scenario scenario;
    scenario.readerPorts = {3, 1016};
    scenario.samId = std::string("\x80\x80", 2);
    // Another test alters step 2, the one without a reader, so the order matters beyond the round
    // trip.
    scenario.timeline = {
        {std::monostate{}, 2}, {card, 1}, {std::monostate{}, 3, false}, {sdtsim::IcCard{"zz"}, 4}};
    scenario.answers = {{"InitComm", -1}, {"SDT_ReadMngInfo", 0x90}};
    scenario.buffers = {{"ReadBaseMsg", {0x00, 0xFF, 0x41}}, {"SDT_GetSAMIDToStr", {}}};
    scenario.deviceDirectory = "/tmp/device";
    scenario.delayMs = 25;
    return scenario;
}

TEST_F(ScenarioFileTest, DumpReadsBackToTheSameScenario) {
    for (const sdtsim::Scenario& scenario :
         {sdtsim::builtInScenario(), hostileScenario(), sdtsim::Scenario{}}) {
        // A comment is passed along, and the parsed result must equal the scenario all the same,
        // so the comment must not show up as a difference.
        const std::string dumped = sdtsim::dumpScenario(scenario, "found by a fuzzer");
        EXPECT_EQ(sdtsim::parseScenario(dumped), scenario) << dumped;
    }
}

// The round trip above compares with ==, which must tell a step apart by each of its fields.
TEST_F(ScenarioFileTest, ScenariosDifferingInOneStepAreUnequal) {
    const sdtsim::Scenario scenario = hostileScenario();
    // Each function alters a single field, so a comparison that forgot that field would call the
    // two scenarios equal and fail here.
    for (const auto& change : std::vector<std::function<void(sdtsim::Placement&)>>{
             [](sdtsim::Placement& step) { step.reader = !step.reader; },
             [](sdtsim::Placement& step) { ++step.polls; },
             [](sdtsim::Placement& step) { step.card = sdtsim::IcCard{"01"}; }}) {
        // A fresh copy for each change; otherwise an earlier difference would hide a field that
        // the comparison ignores.
        sdtsim::Scenario changed = scenario;
        change(changed.timeline[2]);
        EXPECT_FALSE(changed == scenario);
    }
}

TEST_F(ScenarioFileTest, DumpWritesReadableTextsAsText) {
    const std::string dumped = sdtsim::dumpScenario(sdtsim::builtInScenario());
    EXPECT_THAT(dumped, HasSubstr("\"name\": \"\xE5\xBC\xA0\xE4\xBC\x9F\"" /* 张伟 */));
}

}  // namespace
}  // namespace sdktest

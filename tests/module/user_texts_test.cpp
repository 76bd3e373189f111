// Every text the device shows a person goes to the host's translation under the implementation
// unit's key and the text's own line, and the person sees the host's answer.
#include <gmock/gmock.h>

#include <functional>

#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// Drives the device into each situation that yields a text and follows that text through the host.
// A table row names the expected line and source text and holds a function that provokes it. The
// test forces translation, runs the function, then checks the one translateCode call and where the
// translated answer came out: in a message box or as the return value.
const std::string kImplementationUnitKey = ".\\hardware_IDR210.cpp";

// Declared ahead because TextCase takes the fixture in its function, while the fixture is
// parameterised by TextCase.
class TranslatedText;

struct TextCase {
    const char* what;
    int line;
    // Held by address, so building the table reads nothing from a string that may be constructed
    // later.
    const std::string* text;
    // Whether the person sees it in a message box; otherwise the operation answers it.
    bool inABox;
    // Makes the device produce the text; answers what the operation answered.
    std::function<std::string(TranslatedText&)> produce;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.what;
}

// The using-declarations make these members public, so that the table's functions outside the
// class can call them.
class TranslatedText : public ModuleTest, public ::testing::WithParamInterface<TextCase> {
public:
    using ModuleTest::hardware;
    using ModuleTest::ic;
    using ModuleTest::idCard;
};

TEST_P(TranslatedText, GoesThroughTheHostWithItsUnitAndLine) {
    const TextCase& c = GetParam();
    // With code 936 and the translate flag at 0 the host would not be asked at all.
    g_systemLanguageCode = 1033;
    // The answer carries the line, so "translated 231" in a box shows which text was looked up.
    hoststandin::setTranslator([](const std::string&, int line, const std::string&) {
        return "translated " + std::to_string(line);
    });

    const std::string answer = c.produce(*this);

    EXPECT_THAT(
        callsTo({"translateCode"}),
        ElementsAre(calljournal::format("translateCode", kImplementationUnitKey, c.line, *c.text)));
    const std::string translated = "translated " + std::to_string(c.line);
    if (c.inABox) {
        ASSERT_THAT(boxes_, SizeIs(1));
        EXPECT_EQ(boxes_[0].text, translated);
    } else {
        EXPECT_THAT(boxes_, IsEmpty());
        EXPECT_EQ(answer, translated);
    }
}

// Returns nothing, as the rows that use it expect their text in a box.
std::string readCard(TranslatedText& test, HW_CARD_TYPE type) {
    std::vector<std::string> record;
    test.idCard().readCard(record, type, true, 0);
    return {};
}

// clang-format off
const TextCase kTexts[] = {
    {"port_failure_question", 121, &expected::kPortQuestion, true, [](TranslatedText& test) {
         // Without a port that has a reader the start fails, which brings up the question.
         sdtsim::Scenario noReader = sdtsim::builtInScenario();
         noReader.readerPorts.clear();
         sdtsim::load(noReader);
         test.hardware().initialize();
         return std::string();
     }},
    {"unsupported_card_type", 231, &expected::kUnsupportedCardType, true,
     [](TranslatedText& test) { return readCard(test, HW_CARD_PASSPORT); }},
    {"identity_read_failed", 363, &expected::kReadFailed, true, [](TranslatedText& test) {
         // An empty place on the reader makes the read fail although the card type is supported,
         // unlike the passport row.
         sdtsim::placeCard(std::monostate{});
         return readCard(test, HW_CARD_2NDID);
     }},
    {"write_not_supported", 495, &expected::kNotSupported, true, [](TranslatedText& test) {
         std::string in;
         test.ic().write(0, in, 0, false, nullptr, nullptr, 0, nullptr);
         return std::string();
     }},
    {"password_not_supported", 506, &expected::kNotSupported, true, [](TranslatedText& test) {
         // The text equals the write row's, so only 506 against 495 tells the two apart.
         std::string in;
         test.ic().password(0, in, 0, false, nullptr, nullptr);
         return std::string();
     }},
    {"error_text", 530, &expected::kUnknownError, false,
     [](TranslatedText& test) { return test.ic().getErrorInfo(-1); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Messages, TranslatedText, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             // The label becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.what;
                         });

}  // namespace

// The device's identity answers and the rule that localises every text it shows.
#include <gmock/gmock.h>

#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string kHeaderUnitKey = "D:\\work\\hardware\\hardware_IDR210\\hardware_IDR210.h";

struct LanguageCase {
    const char* what;
    int languageCode;
    int enableTranslate;
    bool asksHost;
};

class HardwareName : public ModuleTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(HardwareName, IsTheGbkTextOrTheHostsTranslation) {
    const LanguageCase& c = GetParam();
    g_systemLanguageCode = c.languageCode;
    g_enableTranslate = c.enableTranslate;
    std::vector<std::string> asked;
    hoststandin::setTranslator(
        [&asked](const std::string& unit, int line, const std::string& text) {
            asked.push_back(calljournal::format("translate", unit, line, text));
            // A translation with a zero byte inside: only the text before it counts.
            return std::string("Routon IDR210\0tail", 18);
        });

    const std::string name = accessor().getHardwareName();

    if (c.asksHost) {
        // The translator answers 18 bytes, of which 13 precede the zero byte; the zero and "tail"
        // must be gone.
        EXPECT_EQ(name, "Routon IDR210");
        // A single expected element also proves that the host was asked exactly once.
        EXPECT_THAT(asked, ElementsAre(calljournal::format("translate", kHeaderUnitKey, 70,
                                                           expected::kHardwareName)));
    } else {
        EXPECT_EQ(name, expected::kHardwareName);
        EXPECT_THAT(asked, IsEmpty());
    }
}

// Only code 936 with the flag at 0 keeps the device's own text. The -1 row shows that the flag
// counts as set for a nonzero value other than 1.
INSTANTIATE_TEST_SUITE_P(LanguageSettings, HardwareName,
                         ::testing::Values(LanguageCase{"chinese_untranslated", 936, 0, false},
                                           LanguageCase{"chinese_forced", 936, 1, true},
                                           LanguageCase{"english", 1033, 0, true},
                                           LanguageCase{"forced_any_nonzero", 936, -1, true}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                             return info.param.what;
                         });

// One accessor is asked three times while the code goes 936, 1033, 936, so a name cached from an
// earlier call would fail.
TEST_F(ModuleTest, ChangedLanguageTakesEffectAtTheNextText) {
    hoststandin::setTranslator(
        [](const std::string&, int, const std::string&) { return std::string("Reader"); });
    EXPECT_EQ(accessor().getHardwareName(), expected::kHardwareName);
    g_systemLanguageCode = 1033;
    EXPECT_EQ(accessor().getHardwareName(), "Reader");
    g_systemLanguageCode = 936;
    EXPECT_EQ(accessor().getHardwareName(), expected::kHardwareName);
}

// An empty answer must not fall back to the GBK text.
TEST_F(ModuleTest, EmptyTranslationIsUsedAsItComes) {
    g_enableTranslate = 1;
    hoststandin::setTranslator(
        [](const std::string&, int, const std::string&) { return std::string(); });
    EXPECT_EQ(accessor().getHardwareName(), "");
}

TEST_F(ModuleTest, ConstantNameThroughTheHardwareInterfaceIsTheHosts) {
    const IHardware& device = hardware();
    // The const reference selects the const getHardwareName, which the accessor does not override;
    // its own non-const one is a separate virtual function, so the two answers differ.
    EXPECT_EQ(device.getHardwareName(), "IHardwareImpl");
    EXPECT_EQ(accessor().getHardwareName(), expected::kHardwareName);
}

TEST_F(ModuleTest, HardwareTypeIsTheIdentityReaderInEveryState) {
    EXPECT_EQ(hardware().getHardwareType(), HW_READER_2NDID);
    // The number is pinned beside the enumerator, because compiled code passes the number and not
    // the name.
    EXPECT_EQ(static_cast<int>(hardware().getHardwareType()), 4);
    ASSERT_TRUE(hardware().initialize());
    EXPECT_EQ(hardware().getHardwareType(), HW_READER_2NDID);
    hardware().terminate();
    EXPECT_EQ(hardware().getHardwareType(), HW_READER_2NDID);
}

}  // namespace

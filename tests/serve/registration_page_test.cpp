// The registration page as a function of the browser's language: Accept-Language read as a table
// of headers, the page's labels and messages in each language, and the service's answer to GET /.
#include "tools/serve/registration_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/serve/serve_fixture.h"

namespace {

using page::Language;

struct LanguageCase {
    const char* name;
    std::string acceptLanguage;
    Language expected;
};

void PrintTo(const LanguageCase& row, std::ostream* out) {
    *out << row.name;
}

class AcceptLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(AcceptLanguage, ChoosesThePagesLanguage) {
    EXPECT_EQ(page::languageFor(GetParam().acceptLanguage), GetParam().expected)
        << GetParam().acceptLanguage;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptLanguage,
    ::testing::Values(
        LanguageCase{"Missing", "", Language::kEnglish},
        LanguageCase{"ChineseOfChina", "zh-CN", Language::kChinese},
        LanguageCase{"ChineseAlone", "zh", Language::kChinese},
        LanguageCase{"ChineseInAnyCase", "ZH-cn", Language::kChinese},
        LanguageCase{"ChineseOfTaiwan", "zh-TW", Language::kChinese},
        LanguageCase{"ChineseWithScript", "zh-Hant-HK", Language::kChinese},
        LanguageCase{"ChromiumInChinese", "zh-CN,zh;q=0.9,en;q=0.8", Language::kChinese},
        LanguageCase{"ChromiumInEnglish", "en-US,en;q=0.9", Language::kEnglish},
        LanguageCase{"EnglishBeforeChinese", "en-US,en;q=0.9,zh-CN;q=0.8", Language::kEnglish},
        LanguageCase{"WeightBeforeOrder", "en;q=0.5,zh;q=0.8", Language::kChinese},
        LanguageCase{"WeightInThousandths", "en-GB;q=0.9,zh-CN;q=0.95", Language::kChinese},
        LanguageCase{"EqualWeightsTheFirst", "zh;q=0.5,en;q=0.5", Language::kChinese},
        LanguageCase{"EqualWeightsTheFirstEnglish", "en;q=0.5,zh;q=0.5", Language::kEnglish},
        LanguageCase{"OthersPassedOver", "fr-FR,de;q=0.9,zh;q=0.5", Language::kChinese},
        LanguageCase{"NoneOfThePages", "fr-FR,de", Language::kEnglish},
        LanguageCase{"AnyLanguage", "*", Language::kEnglish},
        LanguageCase{"AnyLanguageThenChinese", "*,zh;q=0.1", Language::kChinese},
        LanguageCase{"ChineseRefused", "zh;q=0", Language::kEnglish},
        LanguageCase{"ChineseRefusedWithPoint", "zh;q=0.", Language::kEnglish},
        LanguageCase{"ChineseRefusedEnglishTaken", "zh;q=0.000, en;q=0.001", Language::kEnglish},
        LanguageCase{"WeightOne", "en;q=0.999,zh;q=1.000", Language::kChinese},
        LanguageCase{"WeightAboveOne", "zh;q=1.001", Language::kEnglish},
        LanguageCase{"WeightTwo", "zh;q=2", Language::kEnglish},
        LanguageCase{"FourDecimals", "zh;q=0.5000", Language::kEnglish},
        LanguageCase{"WeightNoNumber", "zh;q=abc", Language::kEnglish},
        LanguageCase{"WeightEmpty", "zh;q=", Language::kEnglish},
        LanguageCase{"WeightWithLetterAfterPoint", "zh;q=0.5a", Language::kEnglish},
        LanguageCase{"WeightLetterInsteadOfPoint", "zh;q=0x5", Language::kEnglish},
        LanguageCase{"WeightCapitalQ", "en;q=0.7,zh;Q=0.5", Language::kEnglish},
        LanguageCase{"WeightOneAlone", "zh;q=1", Language::kChinese},
        LanguageCase{"WeightJustBelowOne", "zh;q=0.999", Language::kChinese},
        LanguageCase{"SmallestWeight", "zh;q=0.001", Language::kChinese},
        LanguageCase{"NoWeightIsOne", "en;q=1,zh", Language::kEnglish},
        LanguageCase{"NoWeightAboveAHalf", "zh;q=0.5,en", Language::kEnglish},
        LanguageCase{"ThirdDecimalCounts", "en;q=0.55,zh;q=0.551", Language::kChinese},
        LanguageCase{"OneWithDecimalsNotZero", "zh;q=1.5", Language::kEnglish},
        LanguageCase{"WeightWithCharacterBelowDigits", "en;q=0.5,zh;q=1.0/", Language::kEnglish},
        LanguageCase{"OtherParameter", "zh;level=1", Language::kChinese},
        LanguageCase{"OtherParameterOfOneLetter", "zh;a=0", Language::kChinese},
        LanguageCase{"BlanksAround", " zh-CN ; q=0.7 ,\ten;q=0.6", Language::kChinese},
        // Zhuang, whose code starts as Chinese's does.
        LanguageCase{"ZhuangIsNotChinese", "za,zha", Language::kEnglish},
        LanguageCase{"ChineseWithoutSubtagSeparator", "zhCN", Language::kEnglish},
        LanguageCase{"EmptyElements", ",,zh,", Language::kChinese}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageCase {
    const char* name;
    Language language;
    const char* tag;
    std::vector<std::string> labels;
    // Labels of the other language, which this page must not show.
    std::vector<std::string> foreign;
    // What the script says before the first card.
    std::string place;
};

void PrintTo(const PageCase& row, std::ostream* out) {
    *out << row.name;
}

class PageTexts : public ::testing::TestWithParam<PageCase> {};

// The texts the page's script gets: the object of the line `const texts = …;`.
nlohmann::json scriptTexts(const std::string& page) {
    const std::string start = "const texts = ";
    const std::size_t at = page.find(start);
    if (at == std::string::npos) {
        return nullptr;
    }
    const std::size_t end = page.find(";\n", at);
    return nlohmann::json::parse(page.substr(at + start.size(), end - at - start.size()));
}

TEST_P(PageTexts, AreAllInTheLanguage) {
    const std::string shown = page::registrationPage(GetParam().language);
    EXPECT_THAT(shown, ::testing::HasSubstr("<html lang=\"" + std::string(GetParam().tag) + "\">"));
    EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("{{")));
    for (const std::string& label : GetParam().labels) {
        EXPECT_THAT(shown, ::testing::HasSubstr(">" + label + "<")) << label;
    }
    for (const std::string& label : GetParam().foreign) {
        EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr(">" + label + "<"))) << label;
    }
    const nlohmann::json texts = scriptTexts(shown);
    ASSERT_TRUE(texts.is_object());
    EXPECT_EQ(texts.value("place", ""), GetParam().place);
    // Every message the script says and every fault it marks, in this language.
    for (const char* key :
         {"place", "reading", "readDone", "readChecks", "portraitNotSaved", "removed", "tokenAsked",
          "noAnswer", "retrying", "malformed", "wrong_check_character", "differs", "not_a_date",
          "expired", "not_yet_valid", "unreadable"}) {
        EXPECT_FALSE(texts.value(key, "").empty()) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageTexts,
    ::testing::Values(
        // 姓名 性别 民族 出生日期 公民身份号码 住址 现住址 签发机关 有效期限 读卡
        PageCase{"Chinese",
                 Language::kChinese,
                 "zh-CN",
                 {"\xE5\xA7\x93\xE5\x90\x8D", "\xE6\x80\xA7\xE5\x88\xAB",
                  "\xE6\xB0\x91\xE6\x97\x8F", "\xE5\x87\xBA\xE7\x94\x9F\xE6\x97\xA5\xE6\x9C\x9F",
                  "\xE5\x85\xAC\xE6\xB0\x91\xE8\xBA\xAB\xE4\xBB\xBD\xE5\x8F\xB7\xE7\xA0\x81",
                  "\xE4\xBD\x8F\xE5\x9D\x80", "\xE7\x8E\xB0\xE4\xBD\x8F\xE5\x9D\x80",
                  "\xE7\xAD\xBE\xE5\x8F\x91\xE6\x9C\xBA\xE5\x85\xB3",
                  "\xE6\x9C\x89\xE6\x95\x88\xE6\x9C\x9F\xE9\x99\x90", "\xE8\xAF\xBB\xE5\x8D\xA1"},
                 {"Name", "ID number", "Read the card", "Registration"},
                 // 请将证件放在读卡器上。
                 "\xE8\xAF\xB7\xE5\xB0\x86\xE8\xAF\x81\xE4\xBB\xB6\xE6\x94\xBE\xE5\x9C\xA8\xE8\xAF"
                 "\xBB\xE5\x8D"
                 "\xA1\xE5\x99\xA8\xE4\xB8\x8A\xE3\x80\x82"},
        PageCase{"English",
                 Language::kEnglish,
                 "en",
                 {"Name", "Sex", "Nation", "Birth date", "ID number", "Address", "Current address",
                  "Issuing authority", "Validity", "Read the card"},
                 // 姓名 读卡
                 {"\xE5\xA7\x93\xE5\x90\x8D", "\xE8\xAF\xBB\xE5\x8D\xA1"},
                 "Place a card on the reader."}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    const char* acceptLanguage;
    const char* tag;
};

class PageAnswer : public ServeTest, public ::testing::WithParamInterface<AnswerCase> {};

void PrintTo(const AnswerCase& row, std::ostream* out) {
    *out << row.name;
}

// A cache keeps one page per language: the answer says it depends on Accept-Language.
TEST_P(PageAnswer, IsInTheLanguageAskedFor) {
    startService();
    HttpClient client = this->client();
    HttpHeaders headers;
    if (GetParam().acceptLanguage != nullptr) {
        headers.emplace_back("Accept-Language", GetParam().acceptLanguage);
    }
    const std::optional<HttpResponse> result = client.get("/", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_THAT(result->body,
                ::testing::HasSubstr("<html lang=\"" + std::string(GetParam().tag) + "\">"));
    EXPECT_EQ(result->header("Content-Language"), GetParam().tag);
    EXPECT_EQ(result->headerCount("Vary"), 1u);
    EXPECT_EQ(result->header("Vary"), "Origin, Accept-Language");
}

INSTANTIATE_TEST_SUITE_P(Table, PageAnswer,
                         ::testing::Values(AnswerCase{"ChineseBrowser", "zh-CN,zh;q=0.9", "zh-CN"},
                                           AnswerCase{"EnglishBrowser", "en-US,en;q=0.9", "en"},
                                           AnswerCase{"NoLanguage", nullptr, "en"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The host's services: card names, localisation, message boxes, events and string trimming.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "host/event_manager.h"
#include "host/hardware.h"
#include "host/host_utils.h"
#include "module/host_values.h"
#include "tests/host/host_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// 二代身份证
const std::string kIdCardName = "\xB6\xFE\xB4\xFA\xC9\xED\xB7\xDD\xD6\xA4";
// IC卡
const std::string kIcCardName = "IC\xBF\xA8";

// One row per card type. The label in what becomes part of the generated test name, so it must be
// unique in the table and hold only letters, digits and underscores, as GoogleTest requires.
struct CardNameCase {
    const char* what;
    HW_CARD_TYPE type;
    std::string name;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter. Without it a failure would show the struct's raw bytes instead of its label.
void PrintTo(const CardNameCase& c, std::ostream* out) {
    *out << c.what;
}

class CardName : public HostTest, public ::testing::WithParamInterface<CardNameCase> {};

// Types without a default name answer with an empty string, so a caller can't tell an unknown card
// from a passport by the name alone.
TEST_P(CardName, IsTheHostsDefaultName) {
    EXPECT_EQ(getCardName(GetParam().type), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Types, CardName,
    ::testing::Values(CardNameCase{"identity_card", HW_CARD_2NDID, kIdCardName},
                      CardNameCase{"ic_card", HW_CARD_IC, kIcCardName},
                      CardNameCase{"unknown", HW_CARD_UNKNOWN, ""},
                      CardNameCase{"passport_has_none", HW_CARD_PASSPORT, ""}),
    [](const ::testing::TestParamInfo<CardNameCase>& info) { return info.param.what; });

using HostServices = HostTest;

// Overrides one type that has a default name and one that has none, so that reset is seen both to
// restore a name and to take one away. The IC card, which is not overridden, must keep its name
// throughout.
TEST_F(HostServices, CardNamesAreSettableAndResetRestoresThem) {
    // 身份
    hoststandin::setCardName(HW_CARD_2NDID, "\xC9\xED\xB7\xDD");
    hoststandin::setCardName(HW_CARD_PASSPORT, "Passport");
    EXPECT_EQ(getCardName(HW_CARD_2NDID), "\xC9\xED\xB7\xDD");
    EXPECT_EQ(getCardName(HW_CARD_PASSPORT), "Passport");
    EXPECT_EQ(getCardName(HW_CARD_IC), kIcCardName);
    hoststandin::reset();
    EXPECT_EQ(getCardName(HW_CARD_2NDID), kIdCardName);
    EXPECT_EQ(getCardName(HW_CARD_PASSPORT), "");
    // The journal still holds the three lookups made before the reset, followed by the two after
    // it. Reset therefore leaves the journal alone, and setting a name adds no entry.
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("getCardName(1)", "getCardName(2)", "getCardName(7)", "getCardName(1)",
                            "getCardName(2)"));
}

TEST_F(HostServices, FreshHostSpeaksChineseUntranslated) {
    // Both globals are first moved off their expected values. Otherwise the checks would pass even
    // if reset did not write them.
    g_systemLanguageCode = 1033;
    g_enableTranslate = 1;
    hoststandin::reset();
    EXPECT_EQ(g_systemLanguageCode, 936);
    EXPECT_EQ(g_enableTranslate, 0);
}

TEST_F(HostServices, TranslationWithoutATranslatorIsTheTextItself) {
    // 未知错误！
    const std::string text = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xA3\xA1";
    EXPECT_EQ(translateCode(".\\hardware_IDR210.cpp", 530, text), text);
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("translateCode(.\\hardware_IDR210.cpp, 530, " + text + ")"));
}

// With a translator installed its answer replaces the text, and it receives the unit, the number
// and the text unchanged. The lambda holds a reference to the local vector, so it must not be
// called after the test ends.
TEST_F(HostServices, TranslationAsksTheInstalledTranslator) {
    std::vector<std::string> asked;
    hoststandin::setTranslator(
        [&asked](const std::string& unit, int line, const std::string& text) {
            asked.push_back(calljournal::format("asked", unit, line, text));
            return "Open port failed";
        });
    EXPECT_EQ(translateCode("unit", 121, "\xB4\xF2\xBF\xAA" /* 打开 */), "Open port failed");
    EXPECT_THAT(asked, ElementsAre("asked(unit, 121, \xB4\xF2\xBF\xAA)"));

    // An empty function object uninstalls the translator. The next call returns its own text, and
    // the count of one shows that the old lambda was not asked again.
    hoststandin::setTranslator(hoststandin::Translator());
    EXPECT_EQ(translateCode("unit", 121, "text"), "text");
    EXPECT_EQ(asked.size(), 1u);
}

// With no handler to press a button both forms return 0, so code that waits for a yes sees neither
// yes nor OK.
TEST_F(HostServices, MessageBoxesWithoutAHandlerAnswerNoButton) {
    EXPECT_EQ(AllMessageBox("notice", 0, 0), 0);
    EXPECT_EQ(AllMessageBox(kMessageBoxQuestion, "question", kMessageBoxYesNo, 0), 0);
}

TEST_F(HostServices, MessageBoxesAskTheHandlerAndAnswerItsButton) {
    std::vector<std::pair<std::string, bool>> shown;
    // The question flag comes from which form was called: the text-first form passes false, and
    // the form that starts with kMessageBoxQuestion passes true. The answer differs by flag, so a
    // mixed-up flag would also show in the returned button.
    hoststandin::setMessageBoxHandler([&shown](const std::string& text, bool question) {
        shown.emplace_back(text, question);
        return question ? kMessageBoxYes : kMessageBoxOk;
    });
    // 读卡失败
    const std::string notice = "\xB6\xC1\xBF\xA8\xCA\xA7\xB0\xDC";
    EXPECT_EQ(AllMessageBox(notice, 0, 0), kMessageBoxOk);
    EXPECT_EQ(AllMessageBox(kMessageBoxQuestion, "go on?", kMessageBoxYesNo, 0), kMessageBoxYes);
    EXPECT_THAT(shown, ElementsAre(std::make_pair(notice, false), std::make_pair("go on?", true)));
    // The two forms are journaled under one name and differ in their arguments: the question form
    // puts its kind, 3, before the text and its button set, 4, after it.
    EXPECT_THAT(calljournal::entries(), ElementsAre("AllMessageBox(" + notice + ", 0, 0)",
                                                    "AllMessageBox(3, go on?, 4, 0)"));

    // Reset drops the handler, so the same question is answered 0 again and the list stays at two
    // entries.
    hoststandin::reset();
    EXPECT_EQ(AllMessageBox(kMessageBoxQuestion, "go on?", kMessageBoxYesNo, 0), 0);
    EXPECT_EQ(shown.size(), 2u);
}

// One delivery as a listener saw it. The listener field is a tag the test picks, 1 or 2, and not
// the id that addListener returns.
struct Heard {
    int listener;
    int event;
    std::intptr_t param;
    void* data;
};

// ElementsAre compares elements with this operator. The data pointers are compared by address, so
// the listener must get the very object that was passed in.
bool operator==(const Heard& a, const Heard& b) {
    return a.listener == b.listener && a.event == b.event && a.param == b.param && a.data == b.data;
}

using EventManager = HostTest;

TEST_F(EventManager, NotifyReachesEveryListenerWithTheEventAndItsPayload) {
    CEventManager* events = CEventManager::Instance();
    std::vector<Heard> heard;
    const int first = events->addListener([&heard](int event, std::intptr_t param, void* data) {
        heard.push_back({1, event, param, data});
    });
    const int second = events->addListener([&heard](int event, std::intptr_t param, void* data) {
        heard.push_back({2, event, param, data});
    });
    EXPECT_NE(first, second);
    int record = 0;
    // Only the address of this payload travels through param. The listeners store it without
    // reading through it, so its null members do no harm.
    CardReadEvent payload{nullptr, nullptr};

    EXPECT_EQ(
        events->notify(HW_EVENT_2ND_CARD_READ, reinterpret_cast<std::intptr_t>(&payload), &record),
        0);

    // The event is written as 1002 rather than by its constant, which pins the number that
    // listeners and the journal see.
    const Heard expected1{1, 1002, reinterpret_cast<std::intptr_t>(&payload), &record};
    const Heard expected2{2, 1002, reinterpret_cast<std::intptr_t>(&payload), &record};
    EXPECT_THAT(heard, ElementsAre(expected1, expected2));
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("CEventManager::Instance()", "CEventManager::addListener()",
                            "CEventManager::addListener()", "CEventManager::notify(1002)"));
}

TEST_F(EventManager, RemovedListenersHearNothing) {
    CEventManager* events = CEventManager::Instance();
    int calls = 0;
    const int id = events->addListener([&calls](int, std::intptr_t, void*) { ++calls; });
    // The two listeners add different amounts, so the total tells which one ran: 10 means only the
    // second, 11 would mean both.
    events->addListener([&calls](int, std::intptr_t, void*) { calls += 10; });
    events->removeListener(id);
    // No listener has this id. Removing it must change nothing, so the remaining listener still
    // hears the next event.
    events->removeListener(id + 100);
    events->notify(1, 0, nullptr);
    EXPECT_EQ(calls, 10);
    hoststandin::reset();
    EXPECT_EQ(events->notify(1, 0, nullptr), 0);
    EXPECT_EQ(calls, 10);
}

TEST_F(EventManager, ListenerMayRemoveItselfWhileHearing) {
    CEventManager* events = CEventManager::Instance();
    int calls = 0;
    int id = 0;
    // The id is known only after addListener returns, so the lambda captures it by reference. A
    // copy would still hold 0 and remove the wrong listener.
    id = events->addListener([&](int, std::intptr_t, void*) {
        ++calls;
        events->removeListener(id);
    });
    // The first event runs the listener, which removes itself during the call. The second finds it
    // gone, so the count stays at 1. A manager that held a non-recursive lock while calling
    // listeners would hang here.
    events->notify(1, 0, nullptr);
    events->notify(1, 0, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(EventManager, NotifyingWhileListenersComeAndGoLosesNoneThatStays) {
    // Journaling is switched off before the loops, which would otherwise record thousands of calls
    // from two threads.
    calljournal::setEnabled(false);
    CEventManager* events = CEventManager::Instance();
    std::atomic<int> calls{0};
    events->addListener([&calls](int, std::intptr_t, void*) { ++calls; });
    std::thread churn([events] {
        for (int i = 0; i < 2000; ++i) {
            // The new id goes straight into the removal, so each short-lived listener exists for a
            // moment only. It does nothing when called, which keeps the count exact.
            events->removeListener(events->addListener([](int, std::intptr_t, void*) {}));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        events->notify(1, 0, nullptr);
    }
    churn.join();
    // One lasting listener and 2000 notifications must give exactly 2000 calls. Fewer would mean
    // an event skipped it while the list was changing.
    EXPECT_EQ(calls.load(), 2000);
}

struct TrimCase {
    const char* what;
    std::string text;
    std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* out) {
    *out << c.what;
}

class Trim : public HostTest, public ::testing::WithParamInterface<TrimCase> {};

// Blanks are taken off at both ends only. For example, a line feed, four GBK bytes and a space
// become the four bytes, even when the last one is 0x40, which is also an ASCII character.
TEST_P(Trim, TakesOffTheHostsBlanksAndKeepsEveryGbkCharacterWhole) {
    EXPECT_EQ(QdString::Trim(GetParam().text, USELESS), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    ::testing::Values(
        // 中文
        TrimCase{"blanks_around_gbk", " \t\xD6\xD0\xCE\xC4\r\n", "\xD6\xD0\xCE\xC4"},
        // 二丂: the trail byte of 丂 is '@', an ASCII byte at the very end of the text.
        TrimCase{"trail_byte_in_the_ascii_range", "\n\xB6\xFE\x81\x40 ", "\xB6\xFE\x81\x40"},
        // 身 份
        TrimCase{"inner_blanks_stay", "  \xC9\xED \xB7\xDD\t", "\xC9\xED \xB7\xDD"},
        TrimCase{"nothing_to_take", "\xC9\xED\xB7\xDD", "\xC9\xED\xB7\xDD"},
        TrimCase{"only_blanks", " \r\n\t ", ""}, TrimCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return info.param.what; });

TEST_F(HostServices, HostBlanksAreSpaceTabCarriageReturnAndLineFeed) {
    EXPECT_EQ(std::string(USELESS), " \t\r\n");
}

}  // namespace

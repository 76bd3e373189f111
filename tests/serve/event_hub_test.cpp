// The listeners' queues without a socket: each bounded, a listener that takes nothing dropped, the
// others given every event in order.
#include "tools/serve/event_hub.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

constexpr std::chrono::milliseconds kNoWait{0};
constexpr std::size_t kBound = 4;

// Answers the events `listener` can take now, in order.
std::vector<std::string> takeAll(EventHub& hub, std::uint64_t listener) {
    std::vector<std::string> taken;
    std::string event;
    while (hub.next(listener, event, kNoWait) == EventHub::Next::Event) {
        taken.push_back(event);
    }
    return taken;
}

TEST(EventHub, AListenerBehindByTheBoundStillGetsEveryEventInOrder) {
    EventHub hub(8, kBound);
    const std::uint64_t behind = hub.join().value();
    for (std::size_t i = 0; i < kBound; ++i) {
        hub.publish("event " + std::to_string(i));
    }
    EXPECT_EQ(takeAll(hub, behind),
              (std::vector<std::string>{"event 0", "event 1", "event 2", "event 3"}));
    std::string event;
    EXPECT_EQ(hub.next(behind, event, kNoWait), EventHub::Next::Quiet);
}

TEST(EventHub, AListenerOneEventPastTheBoundIsDropped) {
    EventHub hub(8, kBound);
    const std::uint64_t behind = hub.join().value();
    for (std::size_t i = 0; i <= kBound; ++i) {
        hub.publish("event " + std::to_string(i));
    }
    std::string event;
    EXPECT_EQ(hub.next(behind, event, kNoWait), EventHub::Next::Closed);
}

TEST(EventHub, AListenerBehindByMoreIsDroppedWhileTheOthersGetEverything) {
    EventHub hub(8, kBound);
    const std::uint64_t reading = hub.join().value();
    const std::uint64_t stalled = hub.join().value();
    std::vector<std::string> read;
    for (std::size_t i = 0; i < 3 * kBound; ++i) {
        hub.publish("event " + std::to_string(i));
        const std::vector<std::string> taken = takeAll(hub, reading);
        read.insert(read.end(), taken.begin(), taken.end());
    }
    ASSERT_EQ(read.size(), 3 * kBound);
    EXPECT_EQ(read.back(), "event 11");
    // Its events are gone, not kept: the stream ends, and its place stays taken until it leaves.
    std::string event;
    EXPECT_EQ(hub.next(stalled, event, kNoWait), EventHub::Next::Closed);
    EXPECT_EQ(hub.listeners(), 2U);
    hub.leave(stalled);
    EXPECT_EQ(hub.listeners(), 1U);
    hub.publish("after");
    EXPECT_EQ(takeAll(hub, reading), std::vector<std::string>{"after"});
}

TEST(EventHub, ListenersBeyondTheBoundOrAfterTheCloseAreRefused) {
    EventHub hub(2, kBound);
    const std::uint64_t first = hub.join().value();
    const std::uint64_t second = hub.join().value();
    EXPECT_FALSE(hub.join());
    hub.leave(first);
    std::string event;
    EXPECT_EQ(hub.next(first, event, kNoWait), EventHub::Next::Closed);
    EXPECT_TRUE(hub.join());
    hub.close();
    EXPECT_EQ(hub.next(second, event, kNoWait), EventHub::Next::Closed);
    hub.leave(second);
    EXPECT_FALSE(hub.join());
}

// The card lying on the reader: given at once to a listener that joins while it lies there, with
// its wake, and no longer once it was taken off or nobody listened any more.
TEST(EventHub, AListenerThatJoinsGetsTheCardLyingThereAtOnce) {
    EventHub hub(8, kBound);
    const std::uint64_t first = hub.join().value();
    hub.placed("card");
    int woken = 0;
    const std::uint64_t later = hub.join([&] { ++woken; }).value();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(takeAll(hub, later), std::vector<std::string>{"card"});
    EXPECT_EQ(takeAll(hub, first), std::vector<std::string>{"card"});
    hub.removed("removed");
    EXPECT_EQ(woken, 2);
    const std::uint64_t afterRemoval = hub.join().value();
    EXPECT_TRUE(takeAll(hub, afterRemoval).empty());
    hub.publish("other");
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(takeAll(hub, afterRemoval), std::vector<std::string>{"other"});
}

TEST(EventHub, TheCardIsForgottenOnceEveryListenerWent) {
    EventHub hub(8, kBound);
    const std::uint64_t first = hub.join().value();
    const std::uint64_t second = hub.join().value();
    hub.placed("card");
    hub.leave(first);
    EXPECT_FALSE(hub.takeDeserted());
    hub.leave(second);
    EXPECT_TRUE(hub.takeDeserted());
    EXPECT_FALSE(hub.takeDeserted());
    const std::uint64_t again = hub.join().value();
    EXPECT_TRUE(takeAll(hub, again).empty());
    // Leaving twice, or a listener never there, deserts nothing.
    hub.leave(first);
    EXPECT_FALSE(hub.takeDeserted());
}

// A listener waiting for its next event takes it as it is published, not at the end of its wait.
TEST(EventHub, AnEventEndsTheWaitAtOnce) {
    EventHub hub(8, kBound);
    const std::uint64_t listener = hub.join().value();
    std::string event;
    std::future<EventHub::Next> waiting = std::async(
        std::launch::async, [&] { return hub.next(listener, event, std::chrono::seconds(30)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hub.publish("card");
    const bool woken = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Ends the wait of a listener the event did not wake, so that the test fails rather than hangs.
    hub.close();
    EXPECT_TRUE(woken);
    EXPECT_EQ(waiting.get(), EventHub::Next::Event);
    EXPECT_EQ(event, "card");
}

TEST(EventHub, ACloseWakesEveryListener) {
    EventHub hub(8, kBound);
    int woken = 0;
    const std::uint64_t listener = hub.join([&] { ++woken; }).value();
    hub.close();
    EXPECT_EQ(woken, 1);
    std::string event;
    EXPECT_EQ(hub.next(listener, event, kNoWait), EventHub::Next::Closed);
    EXPECT_FALSE(hub.awaitListeners());
    EXPECT_FALSE(hub.pause(std::chrono::milliseconds(1000)));
}

}  // namespace

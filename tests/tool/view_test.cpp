// The view's server logic without a server: which requests it lets
// through, its token, the bounded buffers of its event streams, and the
// events as the page receives them.
#include "view/event_hub.h"
#include "view/request_gate.h"
#include "view/view_events.h"
#include "view/view_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>

namespace kelvara::tool::view {
namespace {

// A Host passes when its port equals the server's and its name is the configured address,
// localhost in any letter case, or an IP literal. The name check matters because a foreign site
// can point its own domain at 127.0.0.1. The browser then connects here but still sends that
// domain as Host, so evil.example:8123 has to fail although the port is right.
TEST(ViewGateTest, HostMustNameThisServer)
{
    const ServerAddress loopback{"127.0.0.1", 8123};
    struct Case {
        const char* host;
        bool allowed;
    };
    // The refused rows hold near misses: a missing or wrong port, signs or letters around the
    // digits, a known name used as the prefix of a longer domain, and brackets that are
    // unbalanced, absent around an IPv6 literal, or wrapped around a name.
    const Case cases[] = {
        {"127.0.0.1:8123", true},
        {"localhost:8123", true},
        {"LOCALHOST:8123", true},
        {"[::1]:8123", true},
        {"192.0.2.7:8123", true}, // an address literal cannot be rebound
        {"127.0.0.1:8124", false},
        {"127.0.0.1", false}, // port 80
        {"evil.example:8123", false},
        {"localhost.evil.example:8123", false},
        {"127.0.0.1.evil.example:8123", false},
        {"[::1]", false},
        {"[::1:8123", false},
        {"[evil.example]:8123", false},
        {"::1:8123", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:8123x", false},
        {"127.0.0.1:+8123", false},
        {":8123", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostAllowed(c.host, loopback), c.allowed) << c.host;
    }
    EXPECT_TRUE(HostAllowed("kiosk.lan:80", {"kiosk.lan", 80}));
    EXPECT_TRUE(HostAllowed("kiosk.lan", {"kiosk.lan", 80}));
    EXPECT_FALSE(HostAllowed("kiosk.lan:80", {"127.0.0.1", 80}));
}

TEST(ViewGateTest, OriginMustBeThePagesOwn)
{
    EXPECT_TRUE(OriginAllowed("", "127.0.0.1:8123"));
    EXPECT_TRUE(OriginAllowed("http://127.0.0.1:8123", "127.0.0.1:8123"));
    EXPECT_FALSE(OriginAllowed("http://evil.example", "127.0.0.1:8123"));
    EXPECT_FALSE(OriginAllowed("null", "127.0.0.1:8123"));
    EXPECT_FALSE(OriginAllowed("https://127.0.0.1:8123", "127.0.0.1:8123"));
}

// A token is 32 lower-case hex digits, room for 128 bits. The 31-digit and 33-digit variants would
// pass a comparison that stopped at the end of the shorter string.
TEST(ViewGateTest, TokensAreRandomAndCompareWhole)
{
    const std::string token = NewToken();
    ASSERT_EQ(token.size(), 32u);
    for (char c : token) {
        // The cast is needed because isxdigit is undefined for negative char values.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << token;
    }
    EXPECT_NE(NewToken(), token);
    EXPECT_TRUE(TokenMatches(token, token));
    EXPECT_FALSE(TokenMatches(token, ""));
    EXPECT_FALSE(TokenMatches(token, token.substr(0, 31)));
    EXPECT_FALSE(TokenMatches(token, token + "0"));
    std::string other = token;
    // Changes the last digit only, and to a different one whatever it was: '0' becomes '1',
    // anything else becomes '0'. A comparison that skipped the end would miss it.
    other.back() = other.back() == '0' ? '1' : '0';
    EXPECT_FALSE(TokenMatches(token, other));
    EXPECT_FALSE(TokenMatches("", "")); // no token set lets nothing through
}

TEST(ViewGateTest, OnlyLoopbackAddressesGoUnwarned)
{
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
        EXPECT_TRUE(IsLoopback(address)) << address;
    }
    for (const char* address : {"0.0.0.0", "::", "192.0.2.7", "kiosk.lan", "128.0.0.1"}) {
        EXPECT_FALSE(IsLoopback(address)) << address;
    }
}

// With a zero wait Take hands over what is buffered now, so single-threaded tests need no
// publisher to wake them.
constexpr auto kNoWait = std::chrono::milliseconds(0);

// The flag given to Offer marks a message as droppable. "move-1" takes 6 of the 10 soft bytes, and
// "move-2" is refused and counted. "down-1" and "up-1" still go in, for 16 bytes in all, because
// only the hard limit of 100 binds them.
TEST(ViewStreamTest, PastTheSoftLimitOnlyMovesAreRefused)
{
    StreamBuffer buffer({.softBytes = 10, .hardBytes = 100});
    buffer.Offer("move-1", true);
    buffer.Offer("move-2", true); // 12 bytes would pass 10
    buffer.Offer("down-1", false);
    buffer.Offer("up-1", false);
    const Batch batch = buffer.Take(kNoWait);
    EXPECT_EQ(batch.text, "move-1down-1up-1");
    EXPECT_FALSE(batch.ended);
    EXPECT_EQ(buffer.Dropped(), 1u);
    buffer.Offer("move-3", true); // taken: room again
    EXPECT_EQ(buffer.Take(kNoWait).text, "move-3");
}

// Each message is 6 bytes, so three make 18 and the fourth would make 24, past 20. The stream then
// ends and the three buffered messages are thrown away for one overflow event. A reader thus gets
// either every down and up or a plain notice that some are gone.
TEST(ViewStreamTest, PastTheHardLimitTheStreamEndsWithOverflow)
{
    StreamBuffer buffer({.softBytes = 10, .hardBytes = 20});
    for (int i = 0; i < 5; ++i) {
        buffer.Offer("down-" + std::to_string(i), false);
    }
    const Batch batch = buffer.Take(kNoWait);
    EXPECT_TRUE(batch.ended);
    EXPECT_EQ(batch.text.find("down"), std::string::npos) << batch.text;
    // Finding the text at position 0 with rfind is a prefix test. "data: " is the field name of a
    // server-sent event and is 6 bytes long, so substr(6) leaves the JSON, and the parser skips
    // any line breaks after it.
    ASSERT_EQ(batch.text.rfind("data: ", 0), 0u) << batch.text;
    const auto json = nlohmann::json::parse(batch.text.substr(6));
    EXPECT_EQ(json["type"], "overflow");
    buffer.Offer("down-9", false); // an ended stream takes nothing more
    EXPECT_TRUE(buffer.Take(kNoWait).text.empty());
}

// Open returns null once two streams are open. Closing a stream stops delivery but keeps what it
// had buffered: "a" reaches both streams, "b" only the second, and the first can still be drained
// through its shared pointer.
TEST(ViewStreamTest, HubBoundsItsStreamsAndEndsThem)
{
    EventHub hub({}, 2);
    auto first = hub.Open();
    auto second = hub.Open();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(hub.Open(), nullptr);
    hub.Publish("a", false);
    hub.Close(first);
    hub.Publish("b", false);
    EXPECT_EQ(first->Take(kNoWait).text, "a");
    EXPECT_EQ(second->Take(kNoWait).text, "ab");
    EXPECT_NE(hub.Open(), nullptr); // the closed stream's place is free
    hub.EndAll();
    EXPECT_TRUE(second->Take(kNoWait).ended);
    EXPECT_EQ(hub.Open(), nullptr);
}

TEST(ViewStreamTest, TakeWakesForAMessage)
{
    StreamBuffer buffer({});
    std::thread publisher([&buffer] { buffer.Offer("late", false); });
    Batch batch;
    // Take may time out with empty text before the publisher has run, so the loop asks up to 100
    // times, about ten seconds at most, and stops at the first text.
    for (int i = 0; i < 100 && batch.text.empty(); ++i) {
        batch = buffer.Take(std::chrono::milliseconds(100));
    }
    // The thread holds a reference to the buffer and has to finish before the buffer is destroyed.
    // A std::thread destroyed while joinable would also terminate the program.
    publisher.join();
    EXPECT_EQ(batch.text, "late");
}

// OverflowAll does to every open stream what passing the hard limit does to one: the pending
// "down" is discarded, the overflow event takes its place and the stream ends.
TEST(ViewStreamTest, OverflowEndsEveryOpenStream)
{
    EventHub hub;
    auto first = hub.Open();
    auto second = hub.Open();
    hub.Publish("down", false);
    hub.OverflowAll();
    for (const auto& stream : {first, second}) {
        const Batch batch = stream->Take(kNoWait);
        EXPECT_TRUE(batch.ended);
        EXPECT_NE(batch.text.find("\"overflow\""), std::string::npos) << batch.text;
        EXPECT_EQ(batch.text.find("down"), std::string::npos) << batch.text;
    }
}

// Builds a frame with one contact per state, where only the contact's index and state vary. The
// count is stored beside the list, so both are derived from the same vector.
TouchFrameEvent FrameOf(std::vector<int> states)
{
    TouchFrameEvent frame;
    frame.deviceIndex = 2;
    frame.contactCount = static_cast<int>(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        frame.contacts.push_back({static_cast<int>(i), states[i], 100, 200, 0, 0, 3});
    }
    return frame;
}

// A frame may be dropped only if every contact in it is a move. One down among moves is enough to
// keep it, since the page would otherwise never learn of that touch.
TEST(ViewEventsTest, FramesWithADownOrUpAreNeverDroppable)
{
    struct Case {
        std::vector<int> states;
        bool onlyMoves;
    };
    const Case cases[] = {
        {{KELVARA_STATE_MOVE, KELVARA_STATE_MOVE}, true},
        {{KELVARA_STATE_MOVE, KELVARA_STATE_DOWN}, false},
        {{KELVARA_STATE_UP}, false},
        {{KELVARA_STATE_DOWN}, false},
    };
    for (const Case& c : cases) {
        auto event = PageEventOf(FrameOf(c.states));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->onlyMoves, c.onlyMoves);
        const auto json = nlohmann::json::parse(event->json);
        EXPECT_EQ(json["kelvara_json"], 1);
        EXPECT_EQ(json["type"], "touch_frame");
        EXPECT_EQ(json["device"], 2);
        EXPECT_EQ(json["contacts"].size(), c.states.size());
    }
    // Raw reports have no form for the page, so the result is empty and callers have to test it
    // before use.
    EXPECT_FALSE(PageEventOf(RawReportEvent{}));
}

// The queue between the library's callbacks and the view's main thread.
TEST(ViewEventsTest, ABoundedQueueRefusesMovesFirstAndCountsWhatItLoses)
{
    // These limits count events, not bytes. Two moves reach soft, the third is refused, and down
    // and hotplug fill the queue to 4. From there everything is lost, and a move counts as lost
    // rather than dropped.
    EventQueue queue({.soft = 2, .hard = 4});
    const Event move = FrameOf({KELVARA_STATE_MOVE, KELVARA_STATE_MOVE});
    const Event down = FrameOf({KELVARA_STATE_DOWN, KELVARA_STATE_MOVE});
    const Event up = FrameOf({KELVARA_STATE_UP});
    queue.Push(move);
    queue.Push(move);
    queue.Push(move); // past soft: refused
    queue.Push(down);
    queue.Push(HotplugEvent{});
    queue.Push(up);   // past hard: lost
    queue.Push(move); // lost too, not merely dropped
    EXPECT_EQ(queue.Dropped(), 1u);
    // Reading the lost count also resets it, so each loss is reported once.
    EXPECT_EQ(queue.TakeLost(), 2u);
    EXPECT_EQ(queue.TakeLost(), 0u);
    std::vector<bool> onlyMoves;
    while (auto event = queue.Pop(std::chrono::milliseconds(0))) {
        onlyMoves.push_back(OnlyMoves(*event));
    }
    // The survivors come out in the order they were pushed: two moves, the down, then the hotplug
    // event, which is not a move and so gives false.
    EXPECT_EQ(onlyMoves, (std::vector<bool>{true, true, false, false}));

    // A queue built without limits neither refuses nor loses anything, however many moves pile up.
    EventQueue unbounded;
    for (int i = 0; i < 10000; ++i) {
        unbounded.Push(move);
    }
    EXPECT_EQ(unbounded.Dropped(), 0u);
    EXPECT_EQ(unbounded.TakeLost(), 0u);
}

TEST(ViewEventsTest, ControllerTextArrivesAsJsonStrings)
{
    HotplugEvent hotplug;
    hotplug.arrived = true;
    // The text tries to break out of a script block and a quoted string, and ends in 0xFF, a byte
    // that UTF-8 never contains and that nlohmann's dump rejects by default. sizeof counts the
    // closing NUL, so the copied field is terminated.
    const char product[] = "</script><img src=x onerror=alert(1)>\"\xff";
    std::memcpy(hotplug.device.product, product, sizeof product);
    auto event = PageEventOf(hotplug);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->onlyMoves);
    const auto json = nlohmann::json::parse(event->json); // valid JSON despite the 0xFF
    EXPECT_EQ(json["type"], "added");
    // Only the start is compared, because the 0xFF at the end cannot come back unchanged from
    // valid JSON.
    EXPECT_EQ(json["controller"]["product"].get<std::string>().rfind("</script><img", 0), 0u);
    EXPECT_TRUE(json["controller"].contains("vendor_id"));
}

} // namespace
} // namespace kelvara::tool::view

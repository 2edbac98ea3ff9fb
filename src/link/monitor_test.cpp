// The link's schedules against a scripted display side, in virtual time.
#include "link/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/pbp_error.h"
#include "support/scripted_display.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using testing::DisplayScript;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ms;
using testing::ScriptedBus;
using testing::VirtualTime;
using Sleeps = std::vector<std::chrono::microseconds>;

// The back-off before each of the five attempts: 40 + 150·n ms for n = 0..4.
const Sleeps kBackOffs{ms(40), ms(190), ms(340), ms(490), ms(640)};

// Sleeps of a read whose every attempt got through the write and then failed.
const Sleeps kFailedReadSleeps{ms(40), ms(50),  ms(190), ms(50),  ms(340),
                               ms(50), ms(490), ms(50),  ms(640), ms(50)};

// Sleeps of a read whose attempts fail at the write `writeFailures` times, then succeed.
Sleeps readSleeps(int writeFailures) {
    // Each failed write costs only its back-off; the successful attempt adds the 50 ms reply
    // delay. readSleeps(2) is 40, 190, 340, 50.
    Sleeps sleeps(kBackOffs.begin(), kBackOffs.begin() + writeFailures + 1);
    sleeps.push_back(ms(50));
    return sleeps;
}

Sleeps concat(std::initializer_list<Sleeps> parts) {
    Sleeps all;
    for (const Sleeps& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One external candidate; every test passes its own script.
ScriptedBus oneMonitor(DisplayScript script = {.steady = 0}) {
    return ScriptedBus({{"card0-DP-1", "External", std::move(script)}});
}

std::string describe(const std::function<void()>& action) {
    try {
        action();
    } catch (const PBPError& error) {
        return error.description();
    }
    return "no error";
}

TEST(MonitorRead, SucceedsAtEachAttempt) {
    for (int failures = 0; failures < Monitor::kReadAttempts; ++failures) {
        SCOPED_TRACE(failures);
        VirtualTime time;
        // failures write failures, 0 to 4, leave the last attempt free, so the constructor's probe
        // always succeeds.
        ScriptedBus bus = oneMonitor({.writeStatuses = std::deque<int>(failures, 1), .steady = 2});
        Monitor monitor(bus, time.sleeper());
        EXPECT_THAT(time.sleeps(), ElementsAreArray(readSleeps(failures)));
    }
}

TEST(MonitorRead, FailedReadsWaitForTheReplyEachTime) {
    VirtualTime time;
    ScriptedBus bus = oneMonitor({.replies = {std::nullopt, std::nullopt}, .steady = 2});
    Monitor monitor(bus, time.sleeper());
    // The first two reads fail after a good write and the third attempt answers, so each failed
    // attempt still sleeps the 50 ms reply delay.
    EXPECT_THAT(time.sleeps(), ElementsAre(ms(40), ms(50), ms(190), ms(50), ms(340), ms(50)));
}

TEST(MonitorRead, FiveFailuresBackOffForOneSevenHundredMillisecondsAndStop) {
    VirtualTime time;
    ScriptedBus bus = oneMonitor({.writeStatuses = std::deque<int>(5, 1), .steady = 2});
    // The probe never gets a write through, so no candidate answers and the constructor throws.
    EXPECT_EQ(describe([&] { Monitor monitor(bus, time.sleeper()); }), kNotFound);
    EXPECT_THAT(time.sleeps(), ElementsAreArray(kBackOffs));
    EXPECT_EQ(time.now(), ms(1700));
    // The write log shows exactly kReadAttempts requests.
    EXPECT_EQ(bus.writes().size(), 5u);  // no sixth attempt
    EXPECT_EQ(bus.openChannels(), 0);
}

// The first three candidates are passed over without being opened: Internal, no location, and
// lowercase "external".
TEST(MonitorFind, TakesTheFirstExternalCandidateThatAnswersAndReleasesTheRest) {
    VirtualTime time;
    ScriptedBus bus({
        {"card0-eDP-1", "Internal", {.steady = 2}},
        {"card0-Virtual-1", std::nullopt, {.steady = 2}},
        {"card0-DP-1", "external", {.steady = 2}},
        {"card0-DP-2", "External", {.opens = false}},
        {"card0-DP-3", "External", {}},  // opens, never answers
        {"card1-HDMI-A-1", "External", {.steady = 2}},
        {"card1-HDMI-A-2", "External", {.steady = 2}},
    });
    {
        Monitor monitor(bus, time.sleeper());
        std::vector<std::string> opensAndCloses;
        for (const std::string& entry : bus.log()) {
            if (entry.rfind("open", 0) == 0 || entry.rfind("close", 0) == 0) {
                opensAndCloses.push_back(entry);
            }
        }
        // card0-DP-2 logs an open but no close because it could not be opened; card1-HDMI-A-2 is
        // never reached.
        EXPECT_THAT(opensAndCloses, ElementsAre("open card0-DP-2", "open card0-DP-3",
                                                "close card0-DP-3", "open card1-HDMI-A-1"));
        EXPECT_EQ(bus.openChannels(), 1);
        // The silent candidate cost a full failed read; the chosen one a first-attempt read.
        EXPECT_EQ(time.now(), ms(1700 + 5 * 50 + 90));
    }
    EXPECT_EQ(bus.openChannels(), 0);
}

// Another program holding one display's bus does not hold up the search: the free candidates
// are tried first, and a busy one is waited for only when none of them answers.
TEST(MonitorFind, FreeCandidatesComeBeforeBusyOnes) {
    // In each case, opens lists every bus entry except list, write and read, in order, and found
    // is which HDMI-A channel the later get writes to.
    const struct {
        const char* desk;
        DisplayScript first;   // card0-HDMI-A-1, whose bus another program holds
        DisplayScript second;  // card0-HDMI-A-2, free
        std::vector<std::string> opens;
        int found;  // 1 or 2
    } cases[] = {
        {"another monitor busy, the M34WQ free",
         {.busy = true},
         {.steady = 0},
         {"busy card0-HDMI-A-1", "open card0-HDMI-A-2"},
         2},
        {"the M34WQ busy, another monitor free",
         {.steady = 0, .busy = true},
         {},
         {"busy card0-HDMI-A-1", "open card0-HDMI-A-2", "close card0-HDMI-A-2",
          "wait card0-HDMI-A-1", "open card0-HDMI-A-1"},
         1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.desk);
        VirtualTime time;
        ScriptedBus bus({{"card0-HDMI-A-1", "External", each.first},
                         {"card0-HDMI-A-2", "External", each.second}});
        Monitor monitor(bus, time.sleeper());
        std::vector<std::string> opens;
        for (const std::string& entry : bus.log()) {
            if (entry.rfind("list", 0) != 0 && entry.rfind("write", 0) != 0 &&
                entry.rfind("read", 0) != 0) {
                opens.push_back(entry);
            }
        }
        EXPECT_EQ(opens, each.opens);
        bus.clearLog();
        // The first write after clearLog shows which channel av_ holds.
        monitor.get(kPBPMode);
        EXPECT_TRUE(
            bus.log().front().starts_with("write card0-HDMI-A-" + std::to_string(each.found) + " "))
            << "the monitor found: " << bus.log().front();
    }
}

TEST(MonitorFind, NothingAnswersMeansNotFound) {
    VirtualTime time;
    ScriptedBus bus({{"card0-eDP-1", "Internal", {.steady = 2}}, {"card0-DP-1", "External", {}}});
    EXPECT_EQ(describe([&] { Monitor monitor(bus, time.sleeper()); }), kNotFound);
    EXPECT_EQ(bus.openChannels(), 0);

    // With no candidates at all the constructor still throws kNotFound rather than failing some
    // other way.
    ScriptedBus empty({});
    EXPECT_EQ(describe([&] { Monitor monitor(empty, time.sleeper()); }), kNotFound);
}

TEST(MonitorGet, ReadsTheValue) {
    VirtualTime time;
    // The first reply answers the constructor's probe, the second the get.
    ScriptedBus bus = oneMonitor({.replies = {2, 70}});
    Monitor monitor(bus, time.sleeper());
    time.clearSleeps();
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 70);
    EXPECT_THAT(time.sleeps(), ElementsAre(ms(40), ms(50)));
    EXPECT_THAT(bus.writes().back(), "write card0-DP-1 82 01 10 AC");
}

// card0-DP-1 answers only its probe, so the get's first read fails and triggers a re-find.
TEST(MonitorGet, ReFindReplacesTheChannelAndReleasesTheOldOne) {
    VirtualTime time;
    ScriptedBus bus({{"card0-DP-1", "External", {.replies = {2}}},
                     {"card1-DP-1", "External", {.replies = {2, 33}}}});
    Monitor monitor(bus, time.sleeper());  // takes card0-DP-1, which then goes silent
    bus.clearLog();
    time.clearSleeps();
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 33);
    // The failed read, the re-find probing both candidates, then the read on the new one.
    EXPECT_THAT(time.sleeps(), ElementsAreArray(concat({kFailedReadSleeps, kFailedReadSleeps,
                                                        readSleeps(0), readSleeps(0)})));
    const std::vector<std::string>& log = bus.log();
    auto at = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    // The silent probe channel is closed during the re-find; the old channel once replaced.
    EXPECT_LT(at("open card1-DP-1"), static_cast<long>(log.size()));
    // Twice: once for the re-find's failed probe channel, once for the old av_ when it is
    // replaced.
    EXPECT_EQ(std::count(log.begin(), log.end(), "close card0-DP-1"), 2);
    EXPECT_EQ(bus.openChannels(), 1);
    EXPECT_EQ(log.back(), "read card1-DP-1");
}

// The re-find probes card0-DP-1 again, fails, and keeps the channel already held.
TEST(MonitorGet, FailsWhenTheReFindFindsNothingAndKeepsTheChannel) {
    VirtualTime time;
    ScriptedBus bus = oneMonitor({.replies = {2}});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    EXPECT_EQ(describe([&] { monitor.get(Control::vcp(0x10)); }), kNoReply);
    EXPECT_EQ(bus.openChannels(), 1);
    // The probe channel of the re-find was opened and closed; the held one never was.
    EXPECT_EQ(std::count(bus.log().begin(), bus.log().end(), "close card0-DP-1"), 1);

    // Giving the script a reply shows the kept channel is still usable.
    bus.script("card0-DP-1").replies = {44};
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 44);
}

// Reply 2 after the five empties answers the re-find's probe, which is enough for av_ to be
// replaced before the second read.
TEST(MonitorGet, ReplacesTheChannelEvenWhenTheSecondReadFails) {
    VirtualTime time;
    // Probe answers; the get's first read fails five times; the re-find's probe answers;
    // the second read fails again.
    DisplayScript script{.replies = {2, {}, {}, {}, {}, {}, 2, {}, {}, {}, {}, {}}};
    ScriptedBus bus = oneMonitor(script);
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    EXPECT_EQ(describe([&] { monitor.get(Control::vcp(0x10)); }), kNoReply);
    // The single close is the old channel, released as soon as refind succeeds, though get still
    // fails afterwards.
    EXPECT_EQ(std::count(bus.log().begin(), bus.log().end(), "close card0-DP-1"), 1);
    EXPECT_EQ(bus.openChannels(), 1);
}

// writes counts set requests and pollCount counts polls, each poll taking a single first-attempt
// read.
struct SetCase {
    const char* name;
    int settle;
    std::deque<std::optional<uint16_t>> polls;  // the value each poll reads
    int writes;
    int pollCount;
    bool accepted;
};

TEST(MonitorSet, VerifiesByReadBack) {
    auto repeat = [](std::optional<uint16_t> value, int count) {
        return std::deque<std::optional<uint16_t>>(static_cast<std::size_t>(count), value);
    };
    auto join = [](std::deque<std::optional<uint16_t>> a,
                   const std::deque<std::optional<uint16_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Worked write frame for 7: 0x84 ^ 0x03 ^ 0x10 ^ 0x00 ^ 0x07 = 0x90, and 0x90 ^ 0x3F = 0xAF.
    // The settle-3 failure sees 7 in its first pass, so there is no second write even though all
    // 15 polls end without three in a row.
    const SetCase cases[] = {
        {"first poll matches", 1, {7}, 1, 1, true},
        {"third poll matches", 1, {0, 0, 7}, 1, 3, true},
        {"settle 3 after a broken run", 3, {7, 7, 0, 7, 7, 7}, 1, 6, true},
        {"settle 3 never three in a row", 3, join(repeat(0, 5), {7, 7, 0, 7, 0, 7, 7, 0, 0, 0}), 1,
         15, false},
        {"second write takes", 1, join(repeat(0, 15), {0, 7}), 2, 17, true},
        {"never taken", 1, repeat(0, 30), 2, 30, false},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime time;
        // The leading 2 answers the constructor's probe; the polls follow it.
        DisplayScript script{.replies = join({2}, c.polls), .steady = 0};
        ScriptedBus bus = oneMonitor(script);
        Monitor monitor(bus, time.sleeper());
        bus.clearLog();
        time.clearSleeps();
        const std::string outcome =
            describe([&] { monitor.set(Control::vcp(0x10), 7, std::nullopt, c.settle); });
        EXPECT_EQ(outcome, c.accepted ? "no error" : kNotAccepted);
        const auto writes = bus.writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "write card0-DP-1 84 03 10 00 07 AF"),
                  c.writes);
        const auto delay = c.settle > 1 ? ms(1000) : ms(400);
        Sleeps expected;
        // Each poll sleeps the poll delay, then the first back-off and the reply delay of a read
        // that succeeds at once.
        for (int poll = 0; poll < c.pollCount; ++poll) {
            expected.push_back(delay);
            expected.push_back(ms(40));
            expected.push_back(ms(50));
        }
        EXPECT_THAT(time.sleeps(), ElementsAreArray(expected));
    }
}

// The matching first poll sets seen, so after 15 polls the second write is skipped even though the
// steady 7 would have settled.
TEST(MonitorSet, StopsAfterTheFirstPassWhenItSawTheValue) {
    VirtualTime time;
    std::deque<std::optional<uint16_t>> replies{2, 7};
    replies.insert(replies.end(), 14, 0);
    ScriptedBus bus = oneMonitor({.replies = replies, .steady = 7});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    EXPECT_EQ(describe([&] { monitor.set(Control::vcp(0x10), 7, std::nullopt, 3); }), kNotAccepted);
    EXPECT_EQ(bus.writes().size(), 1u + 15u);  // one set request, fifteen get requests
}

// Polls reading 2, the written value, do not count; only the third, reading 15, matches. Worked
// frame: 0x85 ^ 0x03 ^ 0xE0 ^ 0x30 ^ 0x00 ^ 0x02 = 0x54, and 0x54 ^ 0x3F = 0x6B.
TEST(MonitorSet, OnlyTheReadBackValueCounts) {
    VirtualTime time;
    ScriptedBus bus = oneMonitor({.replies = {2, 2, 2, 15}});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    monitor.set(Control::e0(0x30), 2, 15, 1);
    EXPECT_EQ(bus.writes().front(), "write card0-DP-1 85 03 E0 30 00 02 6B");
    EXPECT_EQ(bus.writes().size(), 1u + 3u);
}

// The write goes to card0-DP-1; the failed poll's re-find moves av_ to card1-DP-1, where the
// read-back matches.
TEST(MonitorSet, PollThatFailsReFindsAndReadsOnTheNewChannel) {
    VirtualTime time;
    ScriptedBus bus({{"card0-DP-1", "External", {.replies = {2}}},
                     {"card1-DP-1", "External", {.replies = {2, 9}}}});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    time.clearSleeps();
    monitor.set(Control::vcp(0x10), 9);
    EXPECT_EQ(bus.writes().front(), "write card0-DP-1 84 03 10 00 09 A1");
    EXPECT_EQ(bus.log().back(), "read card1-DP-1");
    EXPECT_THAT(
        time.sleeps(),
        ElementsAreArray(concat(
            {{ms(400)}, kFailedReadSleeps, kFailedReadSleeps, readSleeps(0), readSleeps(0)})));
    EXPECT_EQ(bus.openChannels(), 1);
}

// With steady 2 the value already matches, yet the write still goes out, and exactly three polls
// one second apart follow.
TEST(MonitorPBP, OnWritesEvenWhenAlreadyOnAndNeedsThreeSettledPolls) {
    VirtualTime time;
    ScriptedBus bus = oneMonitor({.steady = 2});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    time.clearSleeps();
    monitor.pbpOn();
    EXPECT_THAT(
        bus.writes(),
        ElementsAre("write card0-DP-1 85 03 E0 0E 00 02 55", "write card0-DP-1 83 01 E0 0E 53",
                    "write card0-DP-1 83 01 E0 0E 53", "write card0-DP-1 83 01 E0 0E 53"));
    EXPECT_THAT(time.sleeps(), ElementsAre(ms(1000), ms(40), ms(50), ms(1000), ms(40), ms(50),
                                           ms(1000), ms(40), ms(50)));
    EXPECT_TRUE(monitor.isPBPOn());
}

TEST(MonitorPBP, OffWritesZeroAndWaitsForIt) {
    VirtualTime time;
    // The first poll still reads 2, so four polls are needed for three zeros in a row.
    ScriptedBus bus = oneMonitor({.replies = {2, 2, 0, 0, 0}, .steady = 0});
    Monitor monitor(bus, time.sleeper());
    bus.clearLog();
    monitor.pbpOff();
    EXPECT_EQ(bus.writes().front(), "write card0-DP-1 85 03 E0 0E 00 00 57");
    EXPECT_EQ(bus.writes().size(), 1u + 4u);
    EXPECT_FALSE(monitor.isPBPOn());
}

}  // namespace
}  // namespace bipanel

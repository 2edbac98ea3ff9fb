/*
 * Exercises the emulated M34WQ monitor only through its write and read transfers, its request log,
 * its value accessors, its fault settings and its save and load text. Local builders make request
 * frames and the exact replies expected, so each test writes a frame, then reads, then compares
 * bytes. The fixture gives the monitor a VirtualTime clock, so the delayed PBP change appears only
 * when a test advances time. A read needs a request written before it and takes the waiting reply
 * away.
 */
#include "emulator/m34wq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <tuple>

#include "support/virtual_time.h"

namespace bipanel::emulator {
namespace {

using bipanel::testing::ms;
using bipanel::testing::VirtualTime;
using Bytes = std::vector<uint8_t>;

// Chip and data address that the monitor answers on; a write to chip 0x50 fails, while a wrong
// data address is accepted but ignored.
constexpr uint8_t kChip = 0x37;
constexpr uint8_t kData = 0x51;

// Wraps a message in a request frame: length byte, message, XOR checksum seeded with 0x6E ^ 0x51.
Bytes frame(const Bytes& message) {
    // Length byte is 0x80 ORed with the message size, which equals adding it for the short
    // messages used here.
    Bytes out{static_cast<uint8_t>(0x80 | message.size())};
    out.insert(out.end(), message.begin(), message.end());
    // The checksum covers the length byte and the message on top of the seed; for
    // getFrame(kBrightness): 0x3F ^ 0x82 ^ 0x01 ^ 0x10 = 0xAC.
    uint8_t checksum = 0x6E ^ 0x51;
    for (const uint8_t byte : out) {
        checksum ^= byte;
    }
    out.push_back(checksum);
    return out;
}

Bytes getFrame(Feature f) {
    // Vendor features are reached through VCP code 0xE0 followed by the sub-code.
    return f.vendor ? frame({0x01, 0xE0, f.code}) : frame({0x01, f.code});
}

Bytes setFrame(Feature f, uint16_t value) {
    // Both value bytes are sent big-endian even for vendor features, unlike the link's
    // writeRequest, so a value above 0xFF can reach the monitor and be rejected.
    const auto hi = static_cast<uint8_t>(value >> 8);
    const auto lo = static_cast<uint8_t>(value & 0xFF);
    return f.vendor ? frame({0x03, 0xE0, f.code, hi, lo}) : frame({0x03, f.code, hi, lo});
}

// The reply the display should send: header, result, code, type, max, value, checksum, pad.
Bytes expectedReply(Feature f, uint8_t result, uint16_t max, uint16_t value) {
    // Byte 4 holds the VCP code, or 0xE0 for vendor features with the sub-code in byte 5; bytes
    // 6-7 and 8-9 are the maximum and the value, high byte first.
    Bytes out{0x6E,
              0x88,
              0x02,
              result,
              f.vendor ? uint8_t{0xE0} : f.code,
              f.vendor ? f.code : uint8_t{0},
              static_cast<uint8_t>(max >> 8),
              static_cast<uint8_t>(max & 0xFF),
              static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value & 0xFF)};
    // Seeding with 0x50 and XORing in the 0x6E header gives the same check that replyProblem makes
    // over bytes 1..10.
    uint8_t checksum = 0x50;
    for (const uint8_t byte : out) {
        checksum ^= byte;
    }
    out.push_back(checksum);
    // Trailing pad byte makes the reply 12 bytes, the size receive() reads.
    out.push_back(0);
    return out;
}

constexpr Feature kPBP = vendorFeature(0x0E);
constexpr Feature kOSDTime = vendorFeature(0x30);
constexpr Feature kBrightness = vcpFeature(0x10);
constexpr Feature kContrast = vcpFeature(0x12);
constexpr Feature kGamma = vendorFeature(0x07);

class M34WQTest : public ::testing::Test {
  protected:
    // Returns the monitor's write status; 0 means accepted.
    int send(const Bytes& bytes) { return monitor.write(kChip, kData, bytes); }

    // Reads a 12-byte reply; none when the read fails.
    std::optional<Bytes> receive() {
        // The 0xAA fill exposes any byte the read leaves unwritten, since a successful read pads
        // with zeros.
        Bytes into(12, 0xAA);
        if (monitor.read(kChip, kData, into) != 0) {
            return std::nullopt;
        }
        return into;
    }

    // Null when either the get write or the read fails.
    std::optional<Bytes> ask(Feature f) {
        if (send(getFrame(f)) != 0) {
            return std::nullopt;
        }
        return receive();
    }

    // The current value from a wire get, checking the reply is well formed and positive.
    uint16_t valueOf(Feature f) {
        const auto reply = ask(f);
        EXPECT_TRUE(reply.has_value());
        if (!reply) {
            // After the failed expectation, this value differs from every value the tests expect,
            // so the caller's check fails too.
            return 0xFFFF;
        }
        EXPECT_EQ((*reply)[3], 0x00);
        // Takes the maximum and value from the reply, then rebuilds the whole reply from them, so
        // header, code bytes and checksum are all checked.
        const uint16_t max = static_cast<uint16_t>((*reply)[6] << 8 | (*reply)[7]);
        const uint16_t value = static_cast<uint16_t>((*reply)[8] << 8 | (*reply)[9]);
        EXPECT_EQ(*reply, expectedReply(f, 0x00, max, value));
        return value;
    }

    // Declared before the monitor because members are built in declaration order and the monitor
    // takes this clock.
    VirtualTime time;
    M34WQ monitor{time.clock()};
};

// Pins the builders to hand-checked bytes, so a fault in the builders cannot hide behind matching
// replies.
TEST_F(M34WQTest, FrameHelperBuildsTheKnownFrames) {
    EXPECT_EQ(getFrame(kBrightness), (Bytes{0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(getFrame(kPBP), (Bytes{0x83, 0x01, 0xE0, 0x0E, 0x53}));
    EXPECT_EQ(setFrame(kBrightness, 50), (Bytes{0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    EXPECT_EQ(setFrame(kPBP, 2), (Bytes{0x85, 0x03, 0xE0, 0x0E, 0x00, 0x02, 0x55}));
}

TEST_F(M34WQTest, AnswersKnownFramesWithExactReplies) {
    struct Case {
        Bytes set;
        Bytes get;
        Bytes reply;
    };
    const std::vector<Case> cases{
        {{0x84, 0x03, 0x10, 0x00, 0x32, 0x9A},
         {0x82, 0x01, 0x10, 0xAC},
         {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2, 0x00}},
        {{0x85, 0x03, 0xE0, 0x0E, 0x00, 0x02, 0x55},
         {0x83, 0x01, 0xE0, 0x0E, 0x53},
         {0x6E, 0x88, 0x02, 0x00, 0xE0, 0x0E, 0x00, 0x02, 0x00, 0x02, 0x5A, 0x00}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.set), 0);
        // Advancing by the PBP delay lets the PBP set become visible before its get; brightness
        // does not need it.
        time.advance(M34WQ::kPBPDelay);
        ASSERT_EQ(send(c.get), 0);
        EXPECT_EQ(receive(), c.reply);
    }
    // Each decoded frame is logged, two per case, so four entries; a get has no value to check.
    const auto log = monitor.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, Request::Kind::set);
    EXPECT_EQ(log[0].feature, kBrightness);
    EXPECT_EQ(log[0].value, 50);
    EXPECT_EQ(log[1].kind, Request::Kind::get);
    EXPECT_EQ(log[1].feature, kBrightness);
    EXPECT_EQ(log[2].kind, Request::Kind::set);
    EXPECT_EQ(log[2].feature, kPBP);
    EXPECT_EQ(log[2].value, 2);
    EXPECT_EQ(log[3].kind, Request::Kind::get);
    EXPECT_EQ(log[3].feature, kPBP);
}

// One row per feature with its reported value and maximum straight after construction.
struct FactoryRow {
    const char* name;
    Feature feature;
    uint16_t value;  // as a get reports it
    uint16_t max;    // as a get reports it
};

// The OSD time row reads 20 seconds, while save() writes its index 3 for the same setting.
const std::vector<FactoryRow> kFactoryRows{
    {"pbp", vendorFeature(0x0E), 0, 2},
    {"second input", vendorFeature(0x0F), 0, 2},
    {"picture mode", vendorFeature(0x2C), 0, 8},
    {"brightness", vcpFeature(0x10), 80, 100},
    {"contrast", vcpFeature(0x12), 50, 100},
    {"sharpness", vcpFeature(0x87), 5, 10},
    {"gamma", vendorFeature(0x07), 3, 5},
    {"colour temperature", vendorFeature(0x03), 1, 3},
    {"black equalizer", vendorFeature(0x02), 10, 20},
    {"low blue light", vendorFeature(0x0B), 0, 10},
    {"aim stabilizer", vendorFeature(0x0A), 0, 1},
    {"volume", vcpFeature(0x62), 50, 100},
    {"led", vendorFeature(0x31), 0, 2},
    {"quick switch up", vendorFeature(0x32), 6, 7},
    {"quick switch down", vendorFeature(0x33), 5, 7},
    {"quick switch right", vendorFeature(0x34), 3, 7},
    {"quick switch left", vendorFeature(0x35), 4, 7},
    {"osd time", vendorFeature(0x30), 20, 30},
    {"osd transparency", vendorFeature(0x2F), 0, 4},
};

// Checks the wire reply and the direct accessors agree on every factory value.
TEST_F(M34WQTest, EveryFeatureReportsItsFactoryValueAndMaximum) {
    for (const auto& row : kFactoryRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ask(row.feature), expectedReply(row.feature, 0x00, row.max, row.value));
        EXPECT_EQ(monitor.reported(row.feature), row.value);
        EXPECT_EQ(monitor.maximum(row.feature), row.max);
        EXPECT_LE(row.value, row.max);
    }
    // Codes outside the table have neither a value nor a maximum.
    EXPECT_EQ(monitor.reported(vcpFeature(0x99)), std::nullopt);
    EXPECT_EQ(monitor.maximum(vendorFeature(0x99)), std::nullopt);
}

TEST_F(M34WQTest, SetThenGetRoundTrips) {
    struct Case {
        Feature feature;
        uint16_t value;
    };
    // Covers both ends of several ranges, such as brightness 0 and 100 and gamma 0 and 5.
    const std::vector<Case> cases{
        {kBrightness, 0},
        {kBrightness, 100},
        {kContrast, 73},
        {vcpFeature(0x87), 10},
        {vcpFeature(0x62), 1},
        {kGamma, 0},
        {kGamma, 5},
        {vendorFeature(0x2C), 8},
        {vendorFeature(0x35), 7},
        {vendorFeature(0x0F), 1},
        {vendorFeature(0x2F), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.feature.vendor ? "vendor " : "vcp ")
                                          << int{c.feature.code} << " := " << c.value);
        // No wait is needed because none of these features is the PBP.
        ASSERT_EQ(send(setFrame(c.feature, c.value)), 0);
        EXPECT_EQ(valueOf(c.feature), c.value);
        EXPECT_EQ(monitor.reported(c.feature), c.value);
    }
}

// Rejected sets cover a value above the maximum, a vendor value with a nonzero high byte, and
// unknown codes on both pages.
TEST_F(M34WQTest, IgnoresSetsAboveTheMaximumOrOfUnknownCodes) {
    const std::vector<Bytes> frames{
        setFrame(kBrightness, 101),    setFrame(kGamma, 6),
        setFrame(kGamma, 0x0103),  // a vendor value is one byte
        setFrame(vcpFeature(0x99), 1), setFrame(vendorFeature(0x99), 1),
    };
    // Comparing the save() text before and after catches a change to any feature at once.
    const std::string before = monitor.save();
    for (const auto& bytes : frames) {
        EXPECT_EQ(send(bytes), 0);
        EXPECT_EQ(receive(), std::nullopt) << "a set leaves nothing to read";
    }
    EXPECT_EQ(monitor.save(), before);
    EXPECT_EQ(monitor.requests().size(), frames.size()) << "still decoded and logged";
}

TEST_F(M34WQTest, OSDTimeIsSetAsAnIndexAndReadInSeconds) {
    struct Case {
        uint16_t index;
        uint16_t seconds;
    };
    // An index past the end reads as 30 seconds, the same as index 5.
    const std::vector<Case> cases{{2, 15}, {0, 5}, {5, 30}, {6, 30}};  // 6 is out of range
    EXPECT_EQ(valueOf(kOSDTime), 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(send(setFrame(kOSDTime, c.index)), 0);
        const auto reply = ask(kOSDTime);
        EXPECT_EQ(reply, expectedReply(kOSDTime, 0x00, 30, c.seconds));
        EXPECT_EQ(monitor.reported(kOSDTime), c.seconds);
    }
    // store() also takes the index, not seconds: 1 reads back as 10.
    monitor.store(kOSDTime, 1);
    EXPECT_EQ(monitor.reported(kOSDTime), 10);
}

// One microsecond short of the delay the old value still shows; the final microsecond makes the
// new one appear.
TEST_F(M34WQTest, PBPChangeShowsOnlyAfterTheDelay) {
    ASSERT_EQ(send(setFrame(kPBP, 2)), 0);
    EXPECT_EQ(valueOf(kPBP), 0);
    time.advance(M34WQ::kPBPDelay - std::chrono::microseconds(1));
    EXPECT_EQ(valueOf(kPBP), 0);
    EXPECT_EQ(monitor.reported(kPBP), 0);
    time.advance(std::chrono::microseconds(1));
    EXPECT_EQ(monitor.reported(kPBP), 2);
    EXPECT_EQ(valueOf(kPBP), 2);

    // A second change restarts the wait; other features change at once meanwhile.
    ASSERT_EQ(send(setFrame(kPBP, 1)), 0);
    // The set of 0 lands 1000 ms after the set of 1 and restarts the wait, so the 1 never shows;
    // the value is still 2 at 1000 ms and 0 at 1500 ms, which puts kPBPDelay above 1000 ms and at
    // most 1500 ms.
    time.advance(ms(1000));
    ASSERT_EQ(send(setFrame(kPBP, 0)), 0);
    ASSERT_EQ(send(setFrame(vendorFeature(0x0F), 2)), 0);
    EXPECT_EQ(valueOf(vendorFeature(0x0F)), 2);
    time.advance(ms(1000));
    EXPECT_EQ(valueOf(kPBP), 2);
    time.advance(ms(500));
    EXPECT_EQ(valueOf(kPBP), 0);
}

// store() bypasses the delay and drops the pending set, so the 2 never appears after 2000 ms.
TEST_F(M34WQTest, StoreTakesEffectAtOnceEvenForPBP) {
    ASSERT_EQ(send(setFrame(kPBP, 2)), 0);
    monitor.store(kPBP, 1);
    EXPECT_EQ(valueOf(kPBP), 1);
    time.advance(ms(2000));
    EXPECT_EQ(valueOf(kPBP), 1) << "the stored value replaces the pending change";
    // store() accepts a value above the maximum for a known code but ignores an unknown code.
    monitor.store(kBrightness, 101);
    monitor.store(vcpFeature(0x99), 1);
    EXPECT_EQ(monitor.reported(kBrightness), 101);
    EXPECT_EQ(monitor.reported(vcpFeature(0x99)), std::nullopt);
}

TEST_F(M34WQTest, MalformedFramesGetNoReplyAndAreNotLogged) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Flipping the lowest checksum bit makes only the checksum wrong.
    Bytes badChecksum = getFrame(kBrightness);
    badChecksum.back() ^= 0x01;
    Bytes noLengthBit = getFrame(kBrightness);
    // Clearing bit 0x80 of the length byte and flipping the same bit in the checksum keeps the XOR
    // consistent, so only the length bit is wrong.
    noLengthBit[0] &= 0x7F;
    noLengthBit.back() ^= 0x80;  // checksum still matches the bytes
    // The 0x3F in these cases is the request seed 0x6E ^ 0x51, so their checksums are right and
    // only the length is off.
    const std::vector<Case> cases{
        {"bad checksum", badChecksum},
        {"no length bit", noLengthBit},
        {"length too long", {0x83, 0x01, 0x10, static_cast<uint8_t>(0x3F ^ 0x83 ^ 0x01 ^ 0x10)}},
        {"length too short", {0x81, 0x01, 0x10, static_cast<uint8_t>(0x3F ^ 0x81 ^ 0x01 ^ 0x10)}},
        {"empty", {}},
        {"length byte only", {0x80}},
        {"empty message", {0x80, 0x3F ^ 0x80}},
        {"unknown opcode", frame({0xF3, 0x00, 0x00})},
        {"get with extra byte", frame({0x01, 0x10, 0x00})},
        {"vendor set too short", frame({0x03, 0xE0, 0x0E})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A waiting reply plus a cleared log shows that a malformed frame both drops the reply and
        // adds no entry.
        ASSERT_EQ(send(getFrame(kBrightness)), 0);  // leaves a reply waiting
        monitor.clearRequests();
        EXPECT_EQ(send(c.bytes), 0);
        EXPECT_EQ(receive(), std::nullopt);
        EXPECT_TRUE(monitor.requests().empty());
    }
}

// VCP code 0xE0 sent as a plain two-byte get is unknown too; unknown codes get result 0x01 with
// maximum and value zero.
TEST_F(M34WQTest, UnknownCodesAreAnsweredAsUnsupported) {
    for (const Feature f : {vcpFeature(0x99), vcpFeature(0xE0), vendorFeature(0x99)}) {
        SCOPED_TRACE(int{f.code});
        const auto reply = ask(f);
        EXPECT_EQ(reply, expectedReply(f, 0x01, 0, 0));
    }
    // Worked by hand: 0x50 ^ 6E ^ 88 ^ 02 ^ 01 ^ 99 = 0x2C.
    EXPECT_EQ(ask(vcpFeature(0x99)),
              (Bytes{0x6E, 0x88, 0x02, 0x01, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00}));
}

TEST_F(M34WQTest, OnlyAnswersItsOwnAddresses) {
    Bytes into(12);
    // A wrong chip fails both transfers and nothing is logged.
    EXPECT_NE(monitor.write(0x50, kData, getFrame(kBrightness)), 0);
    EXPECT_NE(monitor.read(0x50, kData, into), 0);
    EXPECT_TRUE(monitor.requests().empty());

    // The wrong data address is taken but ignored, and the waiting reply stays.
    ASSERT_EQ(send(getFrame(kBrightness)), 0);
    // The frame sent to data address 0x52 is not logged and does not replace the brightness reply.
    EXPECT_EQ(monitor.write(kChip, 0x52, setFrame(kBrightness, 10)), 0);
    EXPECT_EQ(monitor.requests().size(), 1u);
    EXPECT_EQ(receive(), expectedReply(kBrightness, 0x00, 100, 80));
}

TEST_F(M34WQTest, ReadsNeedARequestAndConsumeTheReply) {
    // A read with nothing requested fails.
    EXPECT_EQ(receive(), std::nullopt);
    ASSERT_EQ(send(getFrame(kBrightness)), 0);
    EXPECT_TRUE(receive().has_value());
    EXPECT_EQ(receive(), std::nullopt);

    // A set replaces a waiting reply: the display answers only the latest request.
    ASSERT_EQ(send(getFrame(kBrightness)), 0);
    ASSERT_EQ(send(setFrame(kBrightness, 10)), 0);
    EXPECT_EQ(receive(), std::nullopt);
}

TEST_F(M34WQTest, ReadsOfOtherSizesAreTruncatedOrPadded) {
    const Bytes full = expectedReply(kBrightness, 0x00, 100, 80);
    // Sizes below, at and above 12: a shorter read gets the reply's first bytes, a longer one gets
    // all 12 followed by zeros.
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{5}, size_t{11}, size_t{12}, size_t{13}, size_t{64}}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(send(getFrame(kBrightness)), 0);
        Bytes into(size, 0xAA);
        ASSERT_EQ(monitor.read(kChip, kData, into), 0);
        // The cast matches the iterator's signed difference type.
        Bytes expected(full.begin(), full.begin() + static_cast<long>(std::min(size, full.size())));
        expected.resize(size, 0);
        EXPECT_EQ(into, expected);
    }
}

TEST_F(M34WQTest, FailedTransfersCountDown) {
    // failWrites drops by one per failed write; the failed sets neither change brightness nor
    // appear in the log.
    monitor.setFaults({.failWrites = 2});
    EXPECT_NE(send(setFrame(kBrightness, 10)), 0);
    EXPECT_EQ(monitor.faults().failWrites, 1);
    EXPECT_NE(send(setFrame(kBrightness, 20)), 0);
    EXPECT_EQ(monitor.faults().failWrites, 0);
    EXPECT_TRUE(monitor.requests().empty()) << "a failed write loses its request";
    EXPECT_EQ(monitor.reported(kBrightness), 80);
    EXPECT_EQ(send(setFrame(kBrightness, 30)), 0);
    EXPECT_EQ(monitor.reported(kBrightness), 30);

    ASSERT_EQ(send(getFrame(kBrightness)), 0);
    // The read fault is set between the get and its read, and the counter falls to zero after one
    // failed read.
    monitor.setFaults({.failReads = 1});
    EXPECT_EQ(receive(), std::nullopt);
    EXPECT_EQ(monitor.faults().failReads, 0);
    EXPECT_EQ(valueOf(kBrightness), 30);
}

TEST_F(M34WQTest, ReplyFaultsSpoilTheNextReplies) {
    // errorReplies turns the first reply into result 0x01 with zero maximum and value, and
    // corruptChecksums XORs its checksum byte with 0xFF; each count drops by one per reply.
    monitor.setFaults({.corruptChecksums = 1, .errorReplies = 1});
    // The first reply carries both faults, the second is clean.
    Bytes spoilt = expectedReply(kBrightness, 0x01, 0, 0);
    spoilt[10] ^= 0xFF;
    EXPECT_EQ(ask(kBrightness), spoilt);
    EXPECT_EQ(ask(kBrightness), expectedReply(kBrightness, 0x00, 100, 80));

    monitor.setFaults({.corruptChecksums = 2});
    // Both corrupted replies still carry result 0; only the checksum byte differs.
    for (int i = 0; i < 2; ++i) {
        const auto reply = ask(kGamma);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[3], 0x00);
        EXPECT_NE((*reply)[10], expectedReply(kGamma, 0x00, 5, 3)[10]);
    }
    EXPECT_EQ(ask(kGamma), expectedReply(kGamma, 0x00, 5, 3));

    // The error count carries across features: one gamma reply and one contrast reply use it up.
    monitor.setFaults({.errorReplies = 2});
    EXPECT_EQ(ask(kGamma), expectedReply(kGamma, 0x01, 0, 0));
    EXPECT_EQ(ask(kContrast), expectedReply(kContrast, 0x01, 0, 0));
    EXPECT_EQ(ask(kContrast), expectedReply(kContrast, 0x00, 100, 50));
    EXPECT_EQ(monitor.faults().errorReplies, 0);
}

TEST_F(M34WQTest, IgnoredChangesAreLoggedButChangeNothing) {
    // With ignoreChanges, sets are decoded and logged but change nothing, not even after the PBP
    // delay; the four entries are two sets and two gets.
    monitor.setFaults({.ignoreChanges = true});
    ASSERT_EQ(send(setFrame(kBrightness, 10)), 0);
    ASSERT_EQ(send(setFrame(kPBP, 2)), 0);
    time.advance(ms(2000));
    EXPECT_EQ(valueOf(kBrightness), 80);
    EXPECT_EQ(valueOf(kPBP), 0);
    EXPECT_EQ(monitor.requests().size(), 4u);
    monitor.setFaults({});
    ASSERT_EQ(send(setFrame(kBrightness, 10)), 0);
    EXPECT_EQ(valueOf(kBrightness), 10);
}

TEST_F(M34WQTest, ChangeShowsAfterTheGivenNumberOfReads) {
    // With changeAfterReads at 2, the new brightness appears on the third get of that feature; a
    // get of another feature and reported() leave the count unchanged.
    monitor.setFaults({.changeAfterReads = 2});
    ASSERT_EQ(send(setFrame(kBrightness, 10)), 0);
    EXPECT_EQ(valueOf(kContrast), 50) << "reads of other features do not count";
    EXPECT_EQ(valueOf(kBrightness), 80);
    EXPECT_EQ(monitor.reported(kBrightness), 80);
    EXPECT_EQ(valueOf(kBrightness), 80);
    EXPECT_EQ(valueOf(kBrightness), 10);

    // With the PBP both the reads and the delay must pass.
    ASSERT_EQ(send(setFrame(kPBP, 2)), 0);
    EXPECT_EQ(valueOf(kPBP), 0);
    EXPECT_EQ(valueOf(kPBP), 0);
    EXPECT_EQ(valueOf(kPBP), 0);
    time.advance(M34WQ::kPBPDelay);
    EXPECT_EQ(valueOf(kPBP), 2);
}

TEST_F(M34WQTest, AbsentMonitorFailsEveryTransfer) {
    // A reply left waiting before the monitor went absent is gone after it returns.
    ASSERT_EQ(send(getFrame(kBrightness)), 0);
    monitor.setAbsent(true);
    Bytes into(12);
    EXPECT_NE(send(setFrame(kBrightness, 10)), 0);
    EXPECT_NE(monitor.read(kChip, kData, into), 0);
    EXPECT_TRUE(monitor.faults().absent);
    monitor.setAbsent(false);
    EXPECT_EQ(receive(), std::nullopt) << "a reply does not survive the monitor going away";
    EXPECT_EQ(valueOf(kBrightness), 80);
    // Two entries: the first get and the get inside valueOf; the set refused while absent is not
    // logged.
    EXPECT_EQ(monitor.requests().size(), 2u);
}

TEST_F(M34WQTest, VanishesAndComesBackAfterCountedTransfers) {
    // The third transfer still succeeds and then the monitor goes absent; the second failed
    // transfer brings it back, and both counters reset to -1.
    monitor.setFaults({.vanishAfterTransfers = 3, .returnAfterTransfers = 2});
    EXPECT_EQ(valueOf(kBrightness), 80);        // transfers 1 and 2
    EXPECT_EQ(send(getFrame(kBrightness)), 0);  // transfer 3 still goes through
    EXPECT_TRUE(monitor.faults().absent);
    EXPECT_EQ(receive(), std::nullopt);  // failed transfer 1 while absent
    EXPECT_TRUE(monitor.faults().absent);
    EXPECT_NE(send(getFrame(kBrightness)), 0);  // failed transfer 2: back
    const Faults back = monitor.faults();
    EXPECT_FALSE(back.absent);
    EXPECT_EQ(back.vanishAfterTransfers, -1);
    EXPECT_EQ(back.returnAfterTransfers, -1);
    EXPECT_EQ(valueOf(kBrightness), 80);
}

TEST_F(M34WQTest, StaysAbsentWithoutAReturnCount) {
    // The set succeeds as transfer one, so its value is kept while every later transfer fails.
    monitor.setFaults({.vanishAfterTransfers = 1});
    EXPECT_EQ(send(setFrame(kBrightness, 10)), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(send(getFrame(kBrightness)), 0);
    }
    EXPECT_TRUE(monitor.faults().absent);
    EXPECT_EQ(monitor.reported(kBrightness), 10);
}

TEST_F(M34WQTest, LogsRequestsInOrderUntilCleared) {
    ASSERT_EQ(send(getFrame(kGamma)), 0);
    ASSERT_EQ(send(setFrame(kGamma, 4)), 0);
    // 0x0102 is above the contrast maximum, yet the set is still logged with its value.
    ASSERT_EQ(send(setFrame(kContrast, 0x0102)), 0);  // above maximum, still logged
    ASSERT_EQ(send(getFrame(vcpFeature(0x99))), 0);
    const auto log = monitor.requests();
    ASSERT_EQ(log.size(), 4u);
    // A get is logged with value 0.
    const std::vector<std::tuple<Request::Kind, Feature, uint16_t>> expected{
        {Request::Kind::get, kGamma, 0},
        {Request::Kind::set, kGamma, 4},
        {Request::Kind::set, kContrast, 0x0102},
        {Request::Kind::get, vcpFeature(0x99), 0},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(std::tuple(log[i].kind, log[i].feature, log[i].value), expected[i]) << i;
    }
    monitor.clearRequests();
    EXPECT_TRUE(monitor.requests().empty());
}

TEST_F(M34WQTest, SaveAndLoadRoundTrip) {
    // save() starts with a version header, then one line per feature: page, two-digit lowercase
    // hex code, decimal value.
    const std::string factory = monitor.save();
    EXPECT_EQ(factory.rfind("bipanel-demo-state 1\n", 0), 0u);
    EXPECT_NE(factory.find("\nvendor 0e 0\n"), std::string::npos);
    EXPECT_NE(factory.find("\nvcp 10 80\n"), std::string::npos);
    EXPECT_NE(factory.find("\nvendor 30 3\n"), std::string::npos) << "the index, not seconds";

    ASSERT_EQ(send(setFrame(kBrightness, 33)), 0);
    ASSERT_EQ(send(setFrame(kOSDTime, 1)), 0);
    // The pending PBP value 2 is what save() writes and stored() returns, before the delay has
    // passed.
    ASSERT_EQ(send(setFrame(kPBP, 2)), 0);  // still pending: saved as its final value
    const std::string saved = monitor.save();
    EXPECT_NE(saved.find("\nvendor 0e 2\n"), std::string::npos);
    EXPECT_EQ(monitor.stored().at(kPBP), 2) << "stored() holds what save() writes";
    EXPECT_EQ(monitor.stored().at(kOSDTime), 1);
    EXPECT_EQ(monitor.stored().at(kBrightness), 33);

    // A second monitor on its own clock loads the text and saves it back unchanged, reporting the
    // OSD index 1 as 10 seconds.
    VirtualTime otherTime;
    M34WQ other{otherTime.clock()};
    ASSERT_TRUE(other.load(saved));
    EXPECT_EQ(other.save(), saved);
    EXPECT_EQ(other.reported(kBrightness), 33);
    EXPECT_EQ(other.reported(kOSDTime), 10);
    EXPECT_EQ(other.reported(kPBP), 2);

    // Loading replaces the pending PBP change as well, so advancing time leaves the value at 0.
    ASSERT_TRUE(monitor.load(factory));
    EXPECT_EQ(monitor.reported(kPBP), 0);
    time.advance(ms(2000));
    EXPECT_EQ(monitor.reported(kPBP), 0) << "loading drops the pending change";
}

TEST_F(M34WQTest, LoadRejectsAnythingItDidNotWrite) {
    const std::string good = monitor.save();
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Searching back from size() - 2 skips the final newline and finds the one that ends the
    // second-to-last line, so cutting after it drops the whole last line.
    const size_t lastLine = good.rfind('\n', good.size() - 2);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"empty", ""},
        {"header only", "bipanel-demo-state 1\n"},
        {"other version", replaced("state 1", "state 2")},
        {"no header", good.substr(good.find('\n') + 1)},
        {"missing last newline", good.substr(0, good.size() - 1)},
        {"cut inside a line", good.substr(0, good.size() - 3)},
        {"last line missing", good.substr(0, lastLine + 1)},
        {"unknown feature", replaced("vcp 10 80", "vcp 11 80")},
        {"unknown page", replaced("vcp 10 80", "page 10 80")},
        {"above maximum", replaced("vcp 10 80", "vcp 10 101")},
        {"osd in seconds", replaced("vendor 30 3", "vendor 30 20")},
        {"negative", replaced("vcp 10 80", "vcp 10 -1")},
        {"plus sign", replaced("vcp 10 80", "vcp 10 +8")},
        {"huge number", replaced("vcp 10 80", "vcp 10 99999999999999999999")},
        {"hex value", replaced("vcp 10 80", "vcp 10 0x50")},
        {"short code", replaced("vcp 10 80", "vcp 1 80")},
        {"prefixed code", replaced("vcp 10 80", "vcp 0x10 80")},
        {"extra field", replaced("vcp 10 80", "vcp 10 80 1")},
        {"double space", replaced("vcp 10 80", "vcp  10 80")},
        {"duplicate line", good + "vcp 10 80\n"},
        {"blank line", good + "\n"},
        {"carriage returns", replaced("\n", "\r\n")},
        {"nul byte", replaced("vcp 10 80", std::string_view("vcp 10 8\0", 9))},
    };
    // Moving brightness away from the factory 80 makes any accepted bad text show in save();
    // loading `good` at the end puts 80 back.
    ASSERT_EQ(send(setFrame(kBrightness, 42)), 0);
    const std::string before = monitor.save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(monitor.load(c.text));
        EXPECT_EQ(monitor.save(), before);
    }
    EXPECT_TRUE(monitor.load(good));
    EXPECT_EQ(monitor.reported(kBrightness), 80);
}

// Random traffic, reads of random sizes and random state text: nothing may crash, and every
// reply that does come back is well formed.
TEST_F(M34WQTest, SurvivesRandomInput) {
    // A fixed seed makes every run send the same traffic.
    std::mt19937 random(12345);
    const auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes(random() % 12);
        for (auto& b : bytes) {
            b = byte();
        }
        // Half the frames get a consistent length byte and checksum, so they pass framing and
        // reach the decoder.
        if (random() % 2 == 0 && !bytes.empty()) {
            bytes[0] = static_cast<uint8_t>(0x80 | (bytes.size() - 2));
            uint8_t checksum = 0x3F;
            for (size_t k = 0; k + 1 < bytes.size(); ++k) {
                checksum ^= bytes[k];
            }
            bytes.back() = checksum;
        }
        // About one write in eight goes to a random chip or data address.
        monitor.write(random() % 8 == 0 ? byte() : kChip, random() % 8 == 0 ? byte() : kData,
                      bytes);
        Bytes into(random() % 20);
        // Only reads of at least 11 bytes include the checksum byte to check.
        if (monitor.read(kChip, kData, into) == 0 && into.size() >= 11) {
            uint8_t checksum = 0x50;
            for (size_t k = 0; k < 10; ++k) {
                checksum ^= into[k];
            }
            EXPECT_EQ(into[10], checksum);
        }
    }
    // Whatever sets got through, every factory feature still holds a value within its maximum.
    for (const auto& row : kFactoryRows) {
        const auto value = monitor.reported(row.feature);
        ASSERT_TRUE(value.has_value());
        EXPECT_LE(*value, row.max);
    }

    const std::string good = monitor.save();
    for (int i = 0; i < 5000; ++i) {
        std::string text = good;
        // One to three random byte edits, and a cut in one case of four; any rejected text must
        // leave the state exactly as before.
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            text[random() % text.size()] = static_cast<char>(byte());
        }
        if (random() % 4 == 0) {
            text.resize(random() % text.size());
        }
        const std::string before = monitor.save();
        if (!monitor.load(text)) {
            EXPECT_EQ(monitor.save(), before);
        }
    }
}

// Transfers run on one thread while another flips the faults, as the demo and the link tests
// do. Meant for the sanitizer builds; it checks only that both sides keep working.
TEST(M34WQThreads, FaultsCanChangeWhileTransfersRun) {
    // The clock stays at zero for the whole test.
    M34WQ monitor{[] { return std::chrono::microseconds(0); }};
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        const Bytes get = getFrame(kBrightness);
        Bytes into(12);
        while (!done) {
            monitor.write(kChip, kData, get);
            monitor.read(kChip, kData, into);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Faults, absence and stored values change between the traffic thread's transfers; the
        // traffic's return codes are not checked.
        monitor.setFaults({.failReads = i % 3, .errorReplies = i % 2});
        monitor.setAbsent(i % 5 == 0);
        (void)monitor.requests();
        monitor.clearRequests();
        monitor.store(kBrightness, static_cast<uint16_t>(i % 101));
        (void)monitor.save();
    }
    done = true;
    traffic.join();
    // The last loop pass called setAbsent(1999 % 5 == 0), which is false, and stored 1999 % 101 =
    // 80, so the clean get reads 80 in its low value byte, index 9.
    monitor.setFaults({});
    const Bytes get = getFrame(kBrightness);
    Bytes into(12);
    ASSERT_EQ(monitor.write(kChip, kData, get), 0);
    ASSERT_EQ(monitor.read(kChip, kData, into), 0);
    EXPECT_EQ(into[9], 1999 % 101);
}

}  // namespace
}  // namespace bipanel::emulator

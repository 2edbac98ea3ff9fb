/*
 * Checks the DDC/CI frame builders and the reply parser of link/frames.h against hand-worked byte
 * strings, plus the hexBytes helper used for diagnosis. Request tests compare whole frames,
 * including the checksum, which folds in 0x6E ^ 0x51 = 0x3F. Reply tests start from two accepted
 * replies and change one byte at a time, recomputing the checksum where only the changed field
 * should decide. Each case is checked through both parseReply and replyProblem, so the value and
 * the stated reason are checked together.
 */
#include "link/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "link/trace.h"

namespace bipanel {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;

// Equality needs both the kind and the code to match: e0(0x0E) and vcp(0x0E) share a code byte but
// differ.
TEST(Control, EqualWhenCaseAndCodeAreEqual) {
    EXPECT_EQ(Control::e0(0x0E), Control::e0(0x0E));
    EXPECT_EQ(Control::vcp(0x10), Control::vcp(0x10));
    EXPECT_NE(Control::vcp(0x0E), Control::e0(0x0E));
    EXPECT_NE(Control::vcp(0x10), Control::vcp(0x12));
}

// Worked checksum for vcp 0x10: 0x82 ^ 0x01 ^ 0x10 = 0x93, and 0x93 ^ 0x3F = 0xAC.
TEST(Frames, ReadRequests) {
    EXPECT_THAT(readRequest(Control::vcp(0x10)), ElementsAreArray(Bytes{0x82, 0x01, 0x10, 0xAC}));
    EXPECT_THAT(readRequest(Control::e0(0x0E)),
                ElementsAreArray(Bytes{0x83, 0x01, 0xE0, 0x0E, 0x53}));
}

TEST(Frames, WriteRequests) {
    struct Case {
        Control control;
        int64_t value;
        Bytes frame;
    };
    // The value goes out high byte first; an e0 frame spends one extra byte on its high byte,
    // which is always 0 here. Worked: 0x85 ^ 0x03 ^ 0xE0 ^ 0x0E ^ 0x00 ^ 0x02 = 0x6A, and 0x6A ^
    // 0x3F = 0x55.
    const Case cases[] = {
        {Control::vcp(0x10), 50, {0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}},
        {Control::vcp(0x10), 0x1234, {0x84, 0x03, 0x10, 0x12, 0x34, 0x8E}},
        {Control::vcp(0x10), 65535, {0x84, 0x03, 0x10, 0xFF, 0xFF, 0xA8}},
        {Control::vcp(0x10), 0, {0x84, 0x03, 0x10, 0x00, 0x00, 0xA8}},
        {Control::e0(0x0E), 2, {0x85, 0x03, 0xE0, 0x0E, 0x00, 0x02, 0x55}},
        {Control::e0(0x0E), 0, {0x85, 0x03, 0xE0, 0x0E, 0x00, 0x00, 0x57}},
        {Control::e0(0x0E), 255, {0x85, 0x03, 0xE0, 0x0E, 0x00, 0xFF, 0xA8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_THAT(writeRequest(c.control, c.value), ElementsAreArray(c.frame));
    }
}

// The values just past each end of both ranges: 65536 and -1 for vcp, 256 and -1 for e0.
TEST(Frames, WriteRequestRefusesValuesOutsideTheControlRange) {
    EXPECT_THROW(writeRequest(Control::vcp(0x10), 65536), std::out_of_range);
    EXPECT_THROW(writeRequest(Control::vcp(0x10), -1), std::out_of_range);
    EXPECT_THROW(writeRequest(Control::e0(0x0E), 256), std::out_of_range);
    EXPECT_THROW(writeRequest(Control::e0(0x0E), -1), std::out_of_range);
}

// Accepted replies from the worked examples.
const Bytes kPBPReply{0x6E, 0x88, 0x02, 0x00, 0xE0, 0x0E, 0x00, 0x02, 0x00, 0x02, 0x5A, 0x00};
// Its checksum traced: 0x88 ^ 0x02 ^ 0x10 ^ 0x64 ^ 0x32 = 0xCC, and 0xCC ^ 0x3E = 0xF2.
const Bytes kBrightnessReply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00,
                             0x00, 0x64, 0x00, 0x32, 0xF2, 0x00};

// Recomputes byte 10 so that bytes 1..10 XOR to 0x3E.
Bytes withChecksum(Bytes reply) {
    // 0x3E is 0x6E ^ 0x50: byte 0 and the virtual host address folded together, so only bytes 1..9
    // need XORing in.
    uint8_t x = 0x3E;
    for (int i = 1; i < 10; ++i) {
        x ^= reply[static_cast<std::size_t>(i)];
    }
    reply[10] = x;
    return reply;
}

TEST(Frames, ParseReplyRules) {
    struct Case {
        const char* name;
        Bytes reply;
        Control control;
        std::optional<uint16_t> value;
        std::string_view problem = {};  // what a rejection is put down to
    };
    // Each copy changes one field; the ones passed through withChecksum keep a valid checksum so
    // the field's own check decides.
    Bytes lengthBitClear = kBrightnessReply;
    lengthBitClear[1] = 0x08;
    Bytes resultCode = kBrightnessReply;
    resultCode[3] = 0x01;
    Bytes typeCode = kBrightnessReply;
    typeCode[5] = 0x01;
    Bytes pbpWrongPage = kPBPReply;
    pbpWrongPage[4] = 0x0E;
    Bytes pbpWrongSub = kPBPReply;
    pbpWrongSub[5] = 0x0F;
    Bytes brightnessAsPage = kBrightnessReply;
    brightnessAsPage[4] = 0xE0;
    Bytes maximumZero = kBrightnessReply;
    maximumZero[7] = 0x00;
    Bytes wrongSource = kBrightnessReply;
    wrongSource[0] = 0x6F;
    Bytes wrongLength = kBrightnessReply;
    wrongLength[1] = 0x87;
    Bytes wrongOpcode = kBrightnessReply;
    wrongOpcode[2] = 0x03;
    Bytes bigValue = kBrightnessReply;
    bigValue[8] = 0xFF;
    bigValue[9] = 0xFE;
    Bytes corrupted = kBrightnessReply;
    corrupted[10] ^= 0x01;

    // These cases pin the rules: bit 7 of the length byte, the type code and the maximum are not
    // checked, the value uses all 16 bits, and a short reply, a bad first byte or a bad checksum
    // are each named. The all-zero reply also fails its checksum, yet is reported by its first
    // byte.
    const Case cases[] = {
        {"worked pbp", kPBPReply, Control::e0(0x0E), 2},
        {"worked brightness", kBrightnessReply, Control::vcp(0x10), 50},
        {"length bit 7 clear", withChecksum(lengthBitClear), Control::vcp(0x10), 50},
        {"result code 1 with good checksum",
         withChecksum(resultCode),
         Control::vcp(0x10),
         {},
         "control not supported (result code not 0)"},
        {"any vcp type code", withChecksum(typeCode), Control::vcp(0x10), 50},
        {"e0 reply without the page byte",
         withChecksum(pbpWrongPage),
         Control::e0(0x0E),
         {},
         "reply for another control"},
        {"e0 reply for another sub-code",
         withChecksum(pbpWrongSub),
         Control::e0(0x0E),
         {},
         "reply for another control"},
        {"vcp reply carrying the page byte",
         withChecksum(brightnessAsPage),
         Control::vcp(0x10),
         {},
         "reply for another control"},
        {"vcp reply for another code",
         kBrightnessReply,
         Control::vcp(0x12),
         {},
         "reply for another control"},
        {"reply to a vcp read asked as e0",
         kBrightnessReply,
         Control::e0(0x10),
         {},
         "reply for another control"},
        {"maximum never limits", withChecksum(maximumZero), Control::vcp(0x10), 50},
        {"source address",
         withChecksum(wrongSource),
         Control::vcp(0x10),
         {},
         "not from the display (first byte not 6e)"},
        {"length 7", withChecksum(wrongLength), Control::vcp(0x10), {}, "wrong length byte"},
        {"opcode", withChecksum(wrongOpcode), Control::vcp(0x10), {}, "not a VCP feature reply"},
        {"full 16-bit value", withChecksum(bigValue), Control::vcp(0x10), 0xFFFE},
        {"too short",
         Bytes(kBrightnessReply.begin(), kBrightnessReply.end() - 1),
         Control::vcp(0x10),
         {},
         "too short"},
        {"all zero",
         Bytes(12, 0),
         Control::vcp(0x10),
         {},
         "not from the display (first byte not 6e)"},
        {"checksum", corrupted, Control::vcp(0x10), {}, "checksum mismatch"},
    };
    // The same cases feed both functions, so a rejection without a matching reason, or a reason on
    // an accepted reply, fails here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseReply(c.reply, c.control), c.value);
        EXPECT_EQ(replyProblem(c.reply, c.control), c.problem);
    }
}

// Since the checksum is a plain XOR, flipping any one bit in bytes 1..10 changes the XOR, whatever
// field it lands in.
TEST(Frames, AnySingleBitFlipInBytesOneToTenIsRejectedAndByteElevenIsIgnored) {
    for (const auto& [reply, control] : {std::pair{kPBPReply, Control::e0(0x0E)},
                                         std::pair{kBrightnessReply, Control::vcp(0x10)}}) {
        for (std::size_t byte = 1; byte <= 10; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes flipped = reply;
                flipped[byte] ^= static_cast<uint8_t>(1 << bit);
                EXPECT_EQ(parseReply(flipped, control), std::nullopt)
                    << "byte " << byte << " bit " << bit;
            }
        }
        // All 256 values of byte 11 leave the reply accepted, since that byte is not looked at.
        for (int value = 0; value < 256; ++value) {
            Bytes last = reply;
            last[11] = static_cast<uint8_t>(value);
            EXPECT_TRUE(parseReply(last, control).has_value()) << value;
        }
    }
}

}  // namespace
}  // namespace bipanel

namespace bipanel {
namespace {

// Lowercase, two digits per byte, separated by single spaces, and no trailing space.
TEST(Frames, HexBytesForDiagnosis) {
    EXPECT_EQ(hexBytes(std::vector<uint8_t>{}), "");
    EXPECT_EQ(hexBytes(std::vector<uint8_t>{0x6E, 0x00, 0xFF, 0x0A}), "6e 00 ff 0a");
}

}  // namespace
}  // namespace bipanel

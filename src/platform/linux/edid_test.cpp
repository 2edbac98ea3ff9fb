/*
 * Tests the base-block checks against the samples in support/sample_edid.h and against copies
 * changed one byte at a time. The cases cover the header and checksum rules, telling a monitor
 * from a laptop panel, and matching a connector's EDID file whether it is exact, longer, empty or
 * short.
 */
#include "platform/linux/edid.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sample_edid.h"

namespace bipanel::edid {
namespace {

// Takes the block by value, so each check gets its own altered copy and the shared sample stays
// unchanged.
Block withByte(Block block, std::size_t at, uint8_t value) {
    block[at] = value;
    return block;
}

TEST(Edid, ValidBaseBlocksHaveTheHeaderAndSumToZero) {
    EXPECT_TRUE(isValidBlock(sample_edid::kM34WQ));
    EXPECT_TRUE(isValidBlock(sample_edid::kLaptopPanel));
    EXPECT_FALSE(isValidBlock(Block{})) << "zeros, as some MST hubs read back";
    EXPECT_FALSE(isValidBlock(withByte(sample_edid::kM34WQ, 0, 0xFF))) << "header";
    EXPECT_FALSE(isValidBlock(withByte(sample_edid::kM34WQ, 127, 0x00))) << "checksum";
    // The same bytes one place on, as a hub that drops the first byte returns them.
    Block shifted{};
    // Copies bytes 1 to 127 into positions 0 to 126 and leaves byte 127 zero, so the header no
    // longer starts at byte 0.
    std::copy(sample_edid::kM34WQ.begin() + 1, sample_edid::kM34WQ.end(), shifted.begin());
    EXPECT_FALSE(isValidBlock(shifted));
    // 127 bytes are turned down by the size check before the header or the sum is looked at.
    EXPECT_FALSE(isValidBlock(std::span(sample_edid::kM34WQ).first(127)));
}

TEST(Edid, MonitorsNameTheirProductPanelsDoNot) {
    EXPECT_TRUE(describesMonitor(sample_edid::kM34WQ));
    EXPECT_TRUE(describesMonitor(sample_edid::kOtherMonitor));
    EXPECT_FALSE(describesMonitor(sample_edid::kLaptopPanel));
    EXPECT_FALSE(describesMonitor(withByte(sample_edid::kM34WQ, 127, 0x00))) << "invalid";
}

TEST(Edid, AConnectorsFileMatchesOnItsFirstBlock) {
    std::vector<uint8_t> file(sample_edid::kM34WQ.begin(), sample_edid::kM34WQ.end());
    EXPECT_TRUE(sameBaseBlock(file, sample_edid::kM34WQ));
    // The file becomes 256 bytes: the base block followed by 128 bytes of 0x02. Only the first 128
    // bytes take part in the match.
    file.resize(256, 0x02);  // an extension block follows
    EXPECT_TRUE(sameBaseBlock(file, sample_edid::kM34WQ));
    EXPECT_FALSE(sameBaseBlock(file, sample_edid::kOtherMonitor));
    EXPECT_FALSE(sameBaseBlock({}, sample_edid::kM34WQ)) << "no display, empty file";
    // At 100 bytes the length check fails before any bytes are compared.
    file.resize(100);
    EXPECT_FALSE(sameBaseBlock(file, sample_edid::kM34WQ)) << "short file";
}

}  // namespace
}  // namespace bipanel::edid

#include "platform/linux/edid.h"

#include <algorithm>
#include <numeric>

#include "platform/linux/i2c_dev_transfers.h"

namespace bipanel::edid {
namespace {

constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::array<std::size_t, 4> kDescriptors = {54, 72, 90, 108};
constexpr uint8_t kProductNameTag = 0xFC;

}  // namespace

bool isValidBlock(std::span<const uint8_t> block) {
    if (block.size() != kBlockSize || !std::equal(kHeader.begin(), kHeader.end(), block.begin())) {
        return false;
    }
    return std::accumulate(block.begin(), block.end(), 0u) % 256 == 0;
}

bool describesMonitor(std::span<const uint8_t> block) {
    if (!isValidBlock(block)) {
        return false;
    }
    // A display descriptor starts with three zero bytes; its tag is the fourth.
    return std::any_of(kDescriptors.begin(), kDescriptors.end(), [&](std::size_t at) {
        return block[at] == 0 && block[at + 1] == 0 && block[at + 2] == 0 &&
               block[at + 3] == kProductNameTag;
    });
}

bool sameBaseBlock(std::span<const uint8_t> edidFile, const Block& block) {
    return edidFile.size() >= kBlockSize &&
           std::equal(block.begin(), block.end(), edidFile.begin());
}

std::optional<Block> readBaseBlock(int fd) {
    uint8_t offset = 0;
    Block block{};
    const std::array<I2cMessage, 2> messages = {I2cMessage{false, std::span(&offset, 1)},
                                                I2cMessage{true, block}};
    if (I2cDevTransfers(fd).transfer(kChipAddress, messages) != 0) {
        return std::nullopt;
    }
    return block;
}

}  // namespace bipanel::edid

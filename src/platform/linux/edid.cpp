#include "platform/linux/edid.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

namespace bipanel::edid {
namespace {

constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::array<std::size_t, 4> kDescriptors = {54, 72, 90, 108};
constexpr uint8_t kProductNameTag = 0xFC;

template <typename Call>
auto retryInterrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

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
    std::array<i2c_msg, 2> messages{};
    messages[0].addr = kChipAddress;
    messages[0].len = 1;
    messages[0].buf = &offset;
    messages[1].addr = kChipAddress;
    messages[1].flags = I2C_M_RD;
    messages[1].len = kBlockSize;
    messages[1].buf = block.data();
    i2c_rdwr_ioctl_data request{};
    request.msgs = messages.data();
    request.nmsgs = messages.size();
    const int done = retryInterrupted([&] { return ::ioctl(fd, I2C_RDWR, &request); });
    if (done == static_cast<int>(messages.size())) {
        return block;
    }
    if (done >= 0 || errno != EINVAL) {
        return std::nullopt;
    }
    // The adapter takes no combined transfers: set the offset, then read.
    if (retryInterrupted(
            [&] { return ::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(kChipAddress)); }) < 0) {
        return std::nullopt;
    }
    if (retryInterrupted([&] { return ::write(fd, &offset, 1); }) != 1) {
        return std::nullopt;
    }
    if (retryInterrupted([&] { return ::read(fd, block.data(), block.size()); }) !=
        static_cast<ssize_t>(block.size())) {
        return std::nullopt;
    }
    return block;
}

}  // namespace bipanel::edid

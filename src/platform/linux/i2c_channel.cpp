/*
 * Implements a DisplayChannel's writes and reads for a single chip on an i2c-dev descriptor. Each
 * call checks the chip and the size, then sends one message through I2cDevTransfers, which falls
 * back to plain write() and read() where I2C_RDWR is refused. The descriptor is held through a
 * shared pointer so that a node lock and several channels can share it.
 */
#include "platform/linux/i2c_channel.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "link/frames.h"

namespace bipanel {

I2cChannel::I2cChannel(FileDescriptor fd)
    : I2cChannel(std::make_shared<const FileDescriptor>(std::move(fd))) {}

I2cChannel::I2cChannel(std::shared_ptr<const FileDescriptor> fd)
    : fd_(std::move(fd)), transfers_(fd_->get()) {}

int I2cChannel::write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) {
    if (chip != kChipAddress) {
        return EPERM;
    }
    // A write carries one extra byte for the data address. The limit is therefore checked with >=:
    // 8191 payload bytes make an 8192-byte message, and 8192 bytes would not fit.
    if (bytes.size() >= kMaxMessage) {
        return EMSGSIZE;
    }
    std::vector<uint8_t> message;
    message.reserve(bytes.size() + 1);
    // The data address goes first on the wire, followed by the payload.
    message.push_back(dataAddress);
    message.insert(message.end(), bytes.begin(), bytes.end());
    return transfer(false, message);
}

int I2cChannel::read(uint8_t chip, uint8_t /*dataAddress*/, std::span<uint8_t> into) {
    // A read carries no data address on the wire: the display answers from where the last
    // write left it.
    if (chip != kChipAddress) {
        return EPERM;
    }
    if (into.size() > kMaxMessage) {
        return EMSGSIZE;
    }
    // An empty read succeeds without touching the bus.
    if (into.empty()) {
        return 0;
    }
    return transfer(true, into);
}

int I2cChannel::transfer(bool read, std::span<uint8_t> buffer) {
    const I2cMessage message{read, buffer};
    return transfers_.transfer(kChipAddress, std::span(&message, 1));
}

}  // namespace bipanel

#include "platform/linux/i2c_channel.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "link/frames.h"

namespace bipanel {
namespace {

// The calling thread's errno, never 0: a failure must not read as success.
int lastError() {
    return errno != 0 ? errno : EIO;
}

// Repeats a system call that a signal interrupted before it did anything.
template <typename Call>
auto retryInterrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace

I2cChannel::I2cChannel(FileDescriptor fd)
    : fd_(std::make_shared<const FileDescriptor>(std::move(fd))) {}

I2cChannel::I2cChannel(std::shared_ptr<const FileDescriptor> fd) : fd_(std::move(fd)) {}

int I2cChannel::write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) {
    if (chip != kChipAddress) {
        return EPERM;
    }
    if (bytes.size() >= kMaxMessage) {
        return EMSGSIZE;
    }
    std::vector<uint8_t> message;
    message.reserve(bytes.size() + 1);
    message.push_back(dataAddress);
    message.insert(message.end(), bytes.begin(), bytes.end());
    return transfer(0, message);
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
    if (into.empty()) {
        return 0;
    }
    return transfer(I2C_M_RD, into);
}

int I2cChannel::transfer(uint16_t flags, std::span<uint8_t> buffer) {
    if (!plain_) {
        const int status = combined(flags, buffer);
        if (status != EINVAL) {
            return status;
        }
        plain_ = true;
    }
    if (const int status = selectChip(kChipAddress); status != 0) {
        return status;
    }
    const ssize_t done = retryInterrupted([&] {
        return (flags & I2C_M_RD) != 0 ? ::read(fd_->get(), buffer.data(), buffer.size())
                                       : ::write(fd_->get(), buffer.data(), buffer.size());
    });
    if (done < 0) {
        return lastError();
    }
    return static_cast<std::size_t>(done) == buffer.size() ? 0 : EIO;
}

int I2cChannel::combined(uint16_t flags, std::span<uint8_t> buffer) {
    i2c_msg message{};
    message.addr = kChipAddress;
    message.flags = flags;
    message.len = static_cast<uint16_t>(buffer.size());
    message.buf = buffer.data();
    i2c_rdwr_ioctl_data request{};
    request.msgs = &message;
    request.nmsgs = 1;
    const int done = retryInterrupted([&] { return ::ioctl(fd_->get(), I2C_RDWR, &request); });
    if (done < 0) {
        return lastError();
    }
    return done == 1 ? 0 : EIO;  // the ioctl answers how many messages went through
}

int I2cChannel::selectChip(uint8_t chip) {
    if (selectedChip_ == chip) {
        return 0;
    }
    const int done = retryInterrupted(
        [&] { return ::ioctl(fd_->get(), I2C_SLAVE, static_cast<unsigned long>(chip)); });
    if (done < 0) {
        return lastError();
    }
    selectedChip_ = chip;
    return 0;
}

}  // namespace bipanel

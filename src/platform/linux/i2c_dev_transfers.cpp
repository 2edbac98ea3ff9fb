/*
 * Carries out I2C transfers on a descriptor it does not own. transfer first tries combined, which
 * sends every message in one I2C_RDWR ioctl. An EINVAL answer switches the object to plain mode
 * for good: selectChip sets the target with I2C_SLAVE and remembers it to skip repeated ioctls,
 * and each message becomes its own read() or write(). Interrupted calls are repeated, and failures
 * come back as errno values, never as 0.
 */
#include "platform/linux/i2c_dev_transfers.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace bipanel {
namespace {

// The calling thread's errno, never 0: a failure must not read as success.
int lastError() {
    return errno != 0 ? errno : EIO;
}

// Repeats a system call that a signal interrupted before it did anything.
template <typename Call>
auto retryInterrupted(Call call) {
    // Repeats only while the call returns -1 with EINTR. Any other result, success or failure, is
    // returned with errno as the call left it.
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace

int I2cDevTransfers::transfer(uint8_t chip, std::span<const I2cMessage> messages) {
    if (!plain_) {
        const int status = combined(chip, messages);
        // Success or any error other than EINVAL is final and does not change the mode.
        if (status != EINVAL) {
            return status;
        }
        // The transfer that just failed is retried below in plain mode, and every later transfer
        // on this object skips I2C_RDWR.
        plain_ = true;
    }
    if (const int status = selectChip(chip); status != 0) {
        return status;
    }
    // In plain mode, messages go out one call at a time, in order. The first message that fails or
    // comes up short ends the transfer, and the rest are not sent.
    for (const I2cMessage& message : messages) {
        const std::span<uint8_t> bytes = message.bytes;
        const ssize_t done = retryInterrupted([&] {
            return message.read ? ::read(fd_, bytes.data(), bytes.size())
                                : ::write(fd_, bytes.data(), bytes.size());
        });
        if (done < 0) {
            return lastError();
        }
        // A call that moved fewer bytes than asked reports EIO.
        if (static_cast<std::size_t>(done) != bytes.size()) {
            return EIO;
        }
    }
    return 0;
}

int I2cDevTransfers::combined(uint8_t chip, std::span<const I2cMessage> messages) {
    std::vector<i2c_msg> wire(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        wire[i].addr = chip;
        wire[i].flags = messages[i].read ? I2C_M_RD : 0;
        // len is a 16-bit field, so the size is narrowed here. I2cChannel keeps its messages to at
        // most 8192 bytes.
        wire[i].len = static_cast<uint16_t>(messages[i].bytes.size());
        wire[i].buf = messages[i].bytes.data();
    }
    i2c_rdwr_ioctl_data request{};
    request.msgs = wire.data();
    request.nmsgs = static_cast<uint32_t>(wire.size());
    const int done = retryInterrupted([&] { return ::ioctl(fd_, I2C_RDWR, &request); });
    if (done < 0) {
        return lastError();
    }
    // The ioctl answers how many messages went through.
    return static_cast<std::size_t>(done) == wire.size() ? 0 : EIO;
}

int I2cDevTransfers::selectChip(uint8_t chip) {
    // selectedChip_ starts at -1, so the first call always issues the ioctl, and later calls for
    // the same chip skip it.
    if (selectedChip_ == chip) {
        return 0;
    }
    const int done =
        retryInterrupted([&] { return ::ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(chip)); });
    if (done < 0) {
        return lastError();
    }
    // The chip is recorded only after the ioctl succeeds, so a failed selection is tried again on
    // the next transfer.
    selectedChip_ = chip;
    return 0;
}

}  // namespace bipanel

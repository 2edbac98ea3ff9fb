#pragma once
// A DisplayChannel over a Linux i2c-dev node. Each transfer is one I2C_RDWR ioctl with one
// message. An adapter whose driver rejects I2C_RDWR with EINVAL is driven from then on by
// selecting the chip with I2C_SLAVE and calling write() and read() on the node (see
// I2cDevTransfers).
//
// Only the display's DDC/CI chip, 0x37, is ever addressed; any other chip is refused before
// any I/O, so a caller's mistake can never reach an EEPROM or a panel controller on the bus.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "link/display_side.h"
#include "platform/linux/i2c_dev_transfers.h"
#include "platform/posix/file_descriptor.h"

namespace bipanel {

class I2cChannel : public DisplayChannel {
  public:
    // i2c-dev takes at most this many bytes per message.
    static constexpr std::size_t kMaxMessage = 8192;

    explicit I2cChannel(FileDescriptor fd);
    // Transfers through a descriptor that other channels on the same node may share: each of
    // them selects only chip 0x37 on it, so none can leave another's selection wrong.
    explicit I2cChannel(std::shared_ptr<const FileDescriptor> fd);

    // Non-zero statuses are errno values: the ioctl's or read()'s own, EIO for a short
    // transfer, EPERM for a refused chip, EMSGSIZE for a message over kMaxMessage.
    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override;
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override;

    // Whether the adapter refused I2C_RDWR and plain read()/write() are in use.
    bool usesPlainTransfers() const { return transfers_.plain(); }

  private:
    // One message to the chip, read or written.
    int transfer(bool read, std::span<uint8_t> buffer);

    std::shared_ptr<const FileDescriptor> fd_;
    I2cDevTransfers transfers_;  // on fd_
};

}  // namespace bipanel

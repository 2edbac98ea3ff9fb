#pragma once
// Transfers on an open i2c-dev node, shared by the DDC/CI channel and the EDID read. A
// transfer is one I2C_RDWR ioctl holding all its messages. An adapter whose driver rejects
// I2C_RDWR with EINVAL is driven from then on by selecting the chip with I2C_SLAVE and
// calling write() and read() on the node, one message after the other. System calls a signal
// interrupted are repeated.
//
// Which chips may be addressed is the caller's rule (I2cChannel writes only 0x37, the EDID
// read only reads 0x50); nothing here checks it.

#include <cstdint>
#include <span>

namespace bipanel {

// One message of a transfer: `bytes` read from the chip, or written to it.
struct I2cMessage {
    bool read;
    std::span<uint8_t> bytes;
};

class I2cDevTransfers {
  public:
    // `fd` is an open i2c-dev node, owned by the caller and outliving this.
    explicit I2cDevTransfers(int fd) : fd_(fd) {}

    // Moves `messages` to or from `chip`, in order. 0 when every message moved in full, else
    // an errno value: the ioctl's or read()'s own, or EIO for a short transfer.
    int transfer(uint8_t chip, std::span<const I2cMessage> messages);

    // Whether the adapter refused I2C_RDWR and plain read()/write() are in use.
    bool plain() const { return plain_; }

  private:
    int combined(uint8_t chip, std::span<const I2cMessage> messages);
    int selectChip(uint8_t chip);

    int fd_;
    bool plain_ = false;
    int selectedChip_ = -1;  // the chip I2C_SLAVE last set on this descriptor
};

}  // namespace bipanel

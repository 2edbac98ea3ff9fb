#pragma once
// Test equipment for the Linux display side under umockdev: a testbed, whose /sys and /dev
// umockdev's preload library serves to the process (and to programs it starts); an emulated
// I2C adapter behind a /dev/i2c-N node of it; and the main() of a test executable that runs
// under umockdev-wrapper and is skipped without it.
//
// Include this first: umockdev.h's GLib headers must not follow the heavier ones.

// clang-format off
#include <umockdev.h>
// clang-format on

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bipanel {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A umockdev testbed, alive as long as this.
class Testbed {
  public:
    Testbed() : testbed_(umockdev_testbed_new()) {}

    UMockdevTestbed* get() const { return testbed_.get(); }

    // Adds devices written in umockdev-record's format; false, with a test failure, when
    // umockdev refuses them.
    bool add(const std::string& records) {
        GError* error = nullptr;
        if (umockdev_testbed_add_from_string(testbed_.get(), records.c_str(), &error)) {
            return true;
        }
        ADD_FAILURE() << "umockdev refused the devices: " << error->message;
        g_error_free(error);
        return false;
    }

    // The directory that stands for / to the preload library: holds sys/ and dev/.
    std::filesystem::path root() const {
        gchar* dir = umockdev_testbed_get_root_dir(testbed_.get());
        std::filesystem::path path(dir);
        g_free(dir);
        return path;
    }

  private:
    GObjectPtr<UMockdevTestbed> testbed_;
};

// One message that reached an emulated adapter.
struct WireMessage {
    int client;     // which open descriptor, numbered in order of first use
    bool combined;  // one message of an I2C_RDWR; else a plain read() or write()
    int chip;       // for a plain one the chip I2C_SLAVE chose on the descriptor, -1 for none
    bool read;
    std::span<uint8_t> data;  // filled by a read
};

// The adapter's answer to one message.
struct WireAnswer {
    int error = 0;  // the errno the transfer fails with; 0 when the message went through
    // A message cut short: the bytes a plain read() or write() moved. In an I2C_RDWR the
    // transfer ends, successfully, before the message.
    std::optional<std::size_t> moved;
};

// What sits on an emulated adapter's bus. Called on umockdev's worker thread, one call at a
// time, while the client waits in its system call.
class I2cResponder {
  public:
    virtual ~I2cResponder() = default;
    virtual WireAnswer answer(const WireMessage& message) = 0;
    // A descriptor chose `chip` with I2C_SLAVE.
    virtual void selected(int /*chip*/) {}
};

// An I2C adapter behind /dev/i2c-N of a testbed, as i2c-dev drives it: I2C_RDWR with up to
// 42 messages, I2C_SLAVE and plain read()/write() per open descriptor; any other ioctl is
// ENOTTY. Each message goes to `responder`, which must outlive this: make this the last
// member of the responder, so that it detaches before the rest goes.
class EmulatedI2cNode {
  public:
    static constexpr unsigned kMaxMessages = 42;  // the most i2c-dev takes in one I2C_RDWR

    EmulatedI2cNode(UMockdevTestbed* testbed, uint32_t number, I2cResponder& responder)
        : testbed_(testbed),
          node_("/dev/i2c-" + std::to_string(number)),
          responder_(responder),
          handler_(umockdev_ioctl_base_new()) {
        g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(onIoctl), this);
        g_signal_connect(handler_.get(), "handle-read", G_CALLBACK(onRead), this);
        g_signal_connect(handler_.get(), "handle-write", G_CALLBACK(onWrite), this);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_.get(), &error)) {
            ADD_FAILURE() << "cannot attach to " << node_ << ": " << error->message;
            g_error_free(error);
        }
    }
    ~EmulatedI2cNode() {
        umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
        g_signal_handlers_disconnect_by_data(handler_.get(), this);
        // The client resumes as soon as a handler completes it, while the handler, on
        // umockdev's worker thread, still holds the lock; wait until it has let go.
        std::lock_guard lock(mutex_);
    }
    EmulatedI2cNode(const EmulatedI2cNode&) = delete;
    EmulatedI2cNode& operator=(const EmulatedI2cNode&) = delete;

  private:
    // What a descriptor carries is kept on umockdev's object for it, not in a map keyed by its
    // address: a later descriptor's object can take a freed one's address before the old
    // one's "client-vanished" arrives.
    static constexpr const char* kClientKey = "bipanel-client";
    static constexpr const char* kChipKey = "bipanel-chip";
    static int tagged(UMockdevIoctlClient* client, const char* key) {  // -1 when untagged
        return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(client), key)) - 1;
    }
    static void tag(UMockdevIoctlClient* client, const char* key, int value) {
        g_object_set_data(G_OBJECT(client), key, GINT_TO_POINTER(value + 1));
    }
    int clientId(UMockdevIoctlClient* client) {
        if (const int id = tagged(client, kClientKey); id >= 0) {
            return id;
        }
        tag(client, kClientKey, nextClient_);
        return nextClient_++;
    }

    void combined(UMockdevIoctlClient* client) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GObjectPtr<UMockdevIoctlData> request(
            umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data), nullptr));
        if (!request) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        const auto* transfer = reinterpret_cast<const i2c_rdwr_ioctl_data*>(request->data);
        const unsigned count = transfer->nmsgs;
        if (count == 0 || count > kMaxMessages) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        GObjectPtr<UMockdevIoctlData> messages(umockdev_ioctl_data_resolve(
            request.get(), offsetof(i2c_rdwr_ioctl_data, msgs), count * sizeof(i2c_msg), nullptr));
        if (!messages) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            i2c_msg message;
            std::memcpy(&message, messages->data + i * sizeof(i2c_msg), sizeof message);
            GObjectPtr<UMockdevIoctlData> buffer(umockdev_ioctl_data_resolve(
                messages.get(), i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), message.len,
                nullptr));
            if (!buffer) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return;
            }
            const WireAnswer answer = responder_.answer(
                {clientId(client), true, message.addr, (message.flags & I2C_M_RD) != 0,
                 std::span<uint8_t>(buffer->data, message.len)});
            if (answer.error != 0) {
                umockdev_ioctl_client_complete(client, -1, answer.error);
                return;
            }
            if (answer.moved) {
                umockdev_ioctl_client_complete(client, static_cast<long>(i), 0);
                return;
            }
        }
        umockdev_ioctl_client_complete(client, count, 0);
    }

    void plain(UMockdevIoctlClient* client, bool read) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const int chip = tagged(client, kChipKey);
        const auto length = static_cast<std::size_t>(arg->data_len);
        const WireAnswer answer = responder_.answer(
            {clientId(client), false, chip, read, std::span<uint8_t>(arg->data, length)});
        umockdev_ioctl_client_complete(
            client, answer.error == 0 ? static_cast<long>(answer.moved.value_or(length)) : -1,
            answer.error);
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto& node = *static_cast<EmulatedI2cNode*>(self);
        std::lock_guard lock(node.mutex_);
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        if (request == I2C_RDWR) {
            node.combined(client);
        } else if (request == I2C_SLAVE) {
            unsigned long chip = 0;
            std::memcpy(&chip, umockdev_ioctl_client_get_arg(client)->data, sizeof chip);
            tag(client, kChipKey, static_cast<int>(chip));
            node.responder_.selected(static_cast<int>(chip));
            umockdev_ioctl_client_complete(client, 0, 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
        }
        return TRUE;
    }
    static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto& node = *static_cast<EmulatedI2cNode*>(self);
        std::lock_guard lock(node.mutex_);
        node.plain(client, true);
        return TRUE;
    }
    static gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto& node = *static_cast<EmulatedI2cNode*>(self);
        std::lock_guard lock(node.mutex_);
        node.plain(client, false);
        return TRUE;
    }

    UMockdevTestbed* testbed_;
    std::string node_;
    I2cResponder& responder_;
    GObjectPtr<UMockdevIoctlBase> handler_;

    std::mutex mutex_;
    int nextClient_ = 0;  // descriptors numbered in order of first use
};

// The transfers every emulated adapter of a test saw, in arrival order.
template <typename Transfer>
class Wire {
  public:
    void note(const Transfer& transfer) {
        std::lock_guard lock(mutex_);
        transfers_.push_back(transfer);
    }
    std::vector<Transfer> transfers() const {
        std::lock_guard lock(mutex_);
        return transfers_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        transfers_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Transfer> transfers_;
};

// The main() of a umockdev test: runs the tests under umockdev-wrapper, else says so and
// returns 77, which ctest counts as skipped.
inline int runUmockdevTests(int argc, char** argv) {
    // umockdev_in_mock_environment() caches its first answer, so it is asked with a testbed in
    // place; each test then builds its own.
    UMockdevTestbed* probe = umockdev_testbed_new();
    const bool mocked = umockdev_in_mock_environment();
    g_object_unref(probe);
    if (!mocked) {
        std::fprintf(stderr, "not running under umockdev-wrapper: skipped\n");
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace bipanel

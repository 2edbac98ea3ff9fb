#pragma once
// Owners for what the I/O registry hands out: registry objects (entries, iterators), released
// with IOObjectRelease, and Core Foundation objects (property values, keys, AV services),
// released with CFRelease. Each owner releases its object once, on whatever path it leaves by.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <utility>

namespace bipanel {

class RegistryObject {
  public:
    RegistryObject() = default;
    explicit RegistryObject(io_object_t object) noexcept : object_(object) {}
    ~RegistryObject() { reset(); }

    RegistryObject(const RegistryObject&) = delete;
    RegistryObject& operator=(const RegistryObject&) = delete;
    RegistryObject(RegistryObject&& other) noexcept : object_(std::exchange(other.object_, 0)) {}
    RegistryObject& operator=(RegistryObject&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, 0);
        }
        return *this;
    }

    io_object_t get() const noexcept { return object_; }
    // For calls that fill in an object: the owner must be empty.
    io_object_t* out() noexcept { return &object_; }
    explicit operator bool() const noexcept { return object_ != 0; }

    void reset() noexcept {
        if (object_ != 0) {
            IOObjectRelease(std::exchange(object_, 0));
        }
    }

  private:
    io_object_t object_ = 0;
};

class CfObject {
  public:
    CfObject() = default;
    // Takes over a reference the caller got from a Create or Copy call (null is fine).
    explicit CfObject(CFTypeRef object) noexcept : object_(object) {}
    ~CfObject() { reset(); }

    CfObject(const CfObject&) = delete;
    CfObject& operator=(const CfObject&) = delete;
    CfObject(CfObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CfObject& operator=(CfObject&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    CFTypeRef get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    void reset() noexcept {
        if (object_ != nullptr) {
            CFRelease(std::exchange(object_, nullptr));
        }
    }

  private:
    CFTypeRef object_ = nullptr;
};

}  // namespace bipanel

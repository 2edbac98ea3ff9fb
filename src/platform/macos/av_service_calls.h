#pragma once
// The display AV service calls of IOKit, which Apple's public headers do not declare.
//
// What these declarations rest on: IOKit exports the three functions under these names. The
// SDK's IOKit.tbd, the list of symbols the linker may bind to, names _IOAVServiceCreateWithService,
// _IOAVServiceReadI2C and _IOAVServiceWriteI2C for arm64-macos among IOKit's exports (as in the
// macOS 11.3 SDK), and a C function is linked by its name alone. Apple documents neither their
// arguments nor their results. The arguments declared are the ones this display side passes and
// relies on: the AV service, the I2C chip address, the data address, a buffer and its byte count,
// with a status where 0 (kIOReturnSuccess) means the transfer happened. The create call is taken
// to follow Core Foundation's Create rule, as its name says: the caller owns the object it
// returns and releases it with CFRelease. The integer types are the plain C ones for those
// values; on Apple's arm64 calling convention the caller widens an argument narrower than 32
// bits, so an 8-bit chip or address arrives the same either way.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <cstdint>

// A display AV service: a Core Foundation object.
using IOAVServiceRef = CFTypeRef;

extern "C" {

// The AV service of a registry entry, or null when the entry has none.
IOAVServiceRef IOAVServiceCreateWithService(CFAllocatorRef allocator, io_service_t service);

// Writes `count` bytes to I2C chip `chipAddress` after the data address.
IOReturn IOAVServiceWriteI2C(IOAVServiceRef service, uint32_t chipAddress, uint32_t dataAddress,
                             const void* bytes, uint32_t count);

// Reads `count` bytes from I2C chip `chipAddress` into `buffer`.
IOReturn IOAVServiceReadI2C(IOAVServiceRef service, uint32_t chipAddress, uint32_t dataAddress,
                            void* buffer, uint32_t count);
}

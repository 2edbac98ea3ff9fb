#pragma once
// Stand-in for the few IOKit declarations the macOS display side uses, so that its source
// builds and runs in tests on systems without Apple's SDK. Names, types and values follow the
// SDK's IOKitLib.h, IOReturn.h and mach headers; fake_registry.cpp implements the functions
// over a fake I/O registry.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

using mach_port_t = unsigned int;
using kern_return_t = int;
using IOReturn = kern_return_t;
using IOOptionBits = uint32_t;
using io_object_t = mach_port_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;

#define KERN_SUCCESS 0
#define kIOReturnSuccess 0
#define kIOReturnBadArgument 0xe00002c2U
#define kIOReturnNotResponding 0xe00002edU

extern "C" {

extern const mach_port_t kIOMainPortDefault;

CFMutableDictionaryRef IOServiceNameMatching(const char* name);
CFMutableDictionaryRef IORegistryEntryIDMatching(uint64_t entryID);
// Both take over one reference to `matching`, whatever they return.
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);

io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
}

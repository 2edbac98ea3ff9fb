#pragma once
// Stand-in for the few Core Foundation declarations the macOS display side uses, so that its
// source builds and runs in tests on systems without Apple's SDK. Names, types and values
// follow the SDK's CoreFoundation headers; fake_registry.cpp implements the functions.

#include <cstdint>

using CFTypeRef = const void*;
using CFStringRef = const struct __CFString*;
using CFAllocatorRef = const struct __CFAllocator*;
using CFDictionaryRef = const struct __CFDictionary*;
using CFMutableDictionaryRef = struct __CFDictionary*;
using CFTypeID = unsigned long;
using CFIndex = long;
using Boolean = unsigned char;
using CFStringEncoding = uint32_t;

enum CFStringBuiltInEncodings : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFStringGetTypeID(void);
void CFRelease(CFTypeRef cf);

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
}

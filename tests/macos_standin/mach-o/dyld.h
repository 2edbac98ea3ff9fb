#pragma once
// Stand-in for the one dyld call the macOS programs use (the SDK's mach-o/dyld.h), so that the
// source that finds the tray module in the bundle can be compiled elsewhere. Nothing defines it:
// the file is only checked by the compiler (scripts/macos_check), never linked.

#include <cstdint>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

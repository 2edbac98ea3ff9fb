#pragma once
// What Apple's C library declares and glibc does not, for compiling the *_macos.cpp sources on
// Linux (scripts/macos_check forces it into those units only; nothing links them here).
extern "C" const char* getprogname(void);

#pragma once
// What Apple's C library declares and glibc does not, for compiling the *_macos.cpp sources on
// Linux (scripts/macos_check forces it into those units only; nothing links them here).
extern "C" const char* getprogname(void);
// <sys/socket.h>: a socket that never raises SIGPIPE.
#define SO_NOSIGPIPE 0x1022
// <unistd.h>: confstr()'s name for the user's own temporary folder.
#define _CS_DARWIN_USER_TEMP_DIR 65537

# A configure as a Mac with Apple silicon, on Linux: what CMake writes for macOS (link lines,
# the bundle, the tests it registers) can be checked without a Mac. Nothing is built with it.
# scripts/macos_check (its darwin check) drives it, with the host's Qt and GoogleTest packages
# standing in for Homebrew's and stubs of Apple's binary tools (install_name_tool, lipo, otool,
# codesign) first on PATH.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)

# clang plays Apple's compiler, aimed at the build's oldest macOS.
set(bipanel_target arm64-apple-macos13)
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET ${bipanel_target})
endforeach()
find_program(BIPANEL_CLANG clang-16 REQUIRED)
find_program(BIPANEL_CLANGXX clang++-16 REQUIRED)
set(CMAKE_C_COMPILER ${BIPANEL_CLANG})
set(CMAKE_CXX_COMPILER ${BIPANEL_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${BIPANEL_CLANGXX})

# No Apple linker here: the compiler checks make static libraries, which need none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No SDK either: the host's own tree is searched, for programs and packages alike.
set(CMAKE_OSX_SYSROOT /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# What a Mac's toolchain and Qt would give, where the host's would give something else: a Mac's
# C library has the POSIX threads (here the check cannot link, and would settle for a
# -lpthreads no Mac has), and Qt from 6.5 on links OpenGL without AGL, which Apple's SDK no
# longer has (Debian's Qt 6.4 files would add it).
set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "A Mac's C library has the POSIX threads")
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/darwin_qt_on_linux.cmake)

# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# programs of the build run under qemu-user with the cross compiler's libraries.
# libspng and zlib come from Debian's arm64 packages (multiarch, in
# /usr/lib/aarch64-linux-gnu), which pkg-config finds through their own
# directory, and the programs there at run time through their run path. That
# folder also holds the C library of Debian's arm64 packages, which is not the
# one of the cross compiler's loader; the emulator puts the cross compiler's
# libraries first, so that loader and C library are one build (a process that
# mixes them hangs in fork).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# spng.h and zlib.h are the same for every architecture and lie in
# /usr/include, which the cross compiler does not search: searched after its
# own directories, that folder gives them and nothing of the cross compiler's.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")

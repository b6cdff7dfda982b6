# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# programs of the build run under qemu-user with the cross compiler's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
# qemu looks for a library first under its -L prefix and then at the same path
# of the host: where the host also has Debian's arm64 C library (multiarch, for
# arm64 -dev packages), the cross loader would load that newer C library from
# /lib/aarch64-linux-gnu, and a mismatched loader and C library hang in fork.
# A search path that exists only outside the prefix keeps the cross compiler's
# libraries first, for every library the programs load (DT_RPATH, not RUNPATH).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags,-rpath,/usr/aarch64-linux-gnu/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags,-rpath,/usr/aarch64-linux-gnu/lib")
# libspng and zlib come from Debian's arm64 packages (multiarch, in
# /usr/lib/aarch64-linux-gnu), which pkg-config finds through their own
# directory; the programs find them there at run time, after the cross
# compiler's libraries (CMake adds the folder to the run path above).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# spng.h and zlib.h are the same for every architecture and lie in
# /usr/include, which the cross compiler does not search: searched after its
# own directories, that folder gives them and nothing of the cross compiler's.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

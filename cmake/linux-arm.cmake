# Linux on ARM for BRINKWALL_ARM_TRIPLE (aarch64-linux-gnu or
# arm-linux-gnueabihf), cross-built with clang against Debian's multiarch
# libraries; tests run under qemu-user. Clang, not Debian's gcc cross
# compilers: those conflict with gcc-multilib, which the Linux x86 target
# needs. Included by linux-arm64.cmake and linux-armhf.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${BRINKWALL_ARM_PROCESSOR})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${BRINKWALL_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${BRINKWALL_ARM_TRIPLE})
set(CMAKE_C_FLAGS_INIT "${BRINKWALL_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BRINKWALL_ARM_FLAGS}")
# Only the libraries a program or plug-in uses become its dependencies, as
# Debian's own compilers link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--as-needed")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--as-needed")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--as-needed")
# The binutils of the triple: clang finds its linker by the same name.
set(CMAKE_AR /usr/bin/${BRINKWALL_ARM_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${BRINKWALL_ARM_TRIPLE}-ranlib)
set(CMAKE_NM /usr/bin/${BRINKWALL_ARM_TRIPLE}-nm)
set(CMAKE_OBJDUMP /usr/bin/${BRINKWALL_ARM_TRIPLE}-objdump)
set(CMAKE_STRIP /usr/bin/${BRINKWALL_ARM_TRIPLE}-strip)
# Libraries found by pkg-config (lilv, libsndfile...) are the multiarch ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${BRINKWALL_ARM_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
# The multiarch C library (libc6:arm64, libc6:armhf) lives under /, beside
# the build machine's: -L / finds it (the cross sysroot's copy would pair
# two C library builds and hang every thread start).
set(CMAKE_CROSSCOMPILING_EMULATOR ${BRINKWALL_ARM_QEMU} -L /)

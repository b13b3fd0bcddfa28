# Linux on 64-bit ARM (Debian arm64), cross-built with clang.
set(BRINKWALL_ARM_TRIPLE aarch64-linux-gnu)
set(BRINKWALL_ARM_PROCESSOR aarch64)
set(BRINKWALL_ARM_FLAGS "")
set(BRINKWALL_ARM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)

# Linux on 32-bit ARM with hardware floating point (Debian armhf): ARMv7-A,
# Thumb-2 and VFPv3-D16, the baseline Debian builds for, so the package runs
# on every board Debian's armhf does. File sizes and inode numbers are 64-bit
# (the renderer reads and writes files beyond 2 GiB, and compares inodes).
set(BRINKWALL_ARM_TRIPLE arm-linux-gnueabihf)
set(BRINKWALL_ARM_PROCESSOR armv7l)
set(BRINKWALL_ARM_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb -D_FILE_OFFSET_BITS=64")
set(BRINKWALL_ARM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)

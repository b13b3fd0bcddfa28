# Linux on 32-bit ARM with hardware floating point (Debian armhf): ARMv7-A,
# Thumb-2 and VFPv3-D16, the baseline Debian builds for, so the package runs
# on every board Debian's armhf does.
set(BRINKWALL_ARM_TRIPLE arm-linux-gnueabihf)
set(BRINKWALL_ARM_PROCESSOR armv7l)
set(BRINKWALL_ARM_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(BRINKWALL_ARM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)

# Hardened as Debian builds its own binaries (dpkg-buildflags with bindnow):
# checked copies where a buffer's size is known, a canary in functions that
# keep arrays on the stack, and every symbol bound at load with the
# relocations read-only after. The audio path goes without canaries
# (engine/audio_path.h), so none of it costs a block anything
# (docs/benchmarks.md). Linux only: mingw needs libssp for the first two.
# The sanitizer builds bring checks of their own, with which the fortified
# copies do not mix; the fortified copies need optimisation.
option(BRINKWALL_HARDEN "Build hardened binaries (Linux)" ON)
if(BRINKWALL_HARDEN AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT BRINKWALL_SANITIZE)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

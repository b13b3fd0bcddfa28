# Bit-identical double arithmetic on every target: each operation rounded on
# its own (no fused multiply-add, which GCC and clang form on ARM even in ISO
# mode unless told not to), and SSE2 instead of x87 extended precision on
# 32-bit x86.
add_compile_options(-ffp-contract=off -fno-fast-math)

# The x86 fast paths (the SSE2 loop, the AVX2 kernels) are built only here;
# other processors run the portable reference loop.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    set(BRINKWALL_X86 ON)
else()
    set(BRINKWALL_X86 OFF)
endif()

if(BRINKWALL_X86 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(-msse2 -mfpmath=sse)
    if(WIN32)
        # 32-bit Windows callers only promise 4-byte stack alignment.
        add_compile_options(-mincoming-stack-boundary=2)
    endif()
endif()

# Bit-identical double arithmetic on every target: each operation rounded on
# its own, and SSE2 instead of x87 extended precision on 32-bit x86.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(-msse2 -mfpmath=sse)
    if(WIN32)
        # 32-bit Windows callers only promise 4-byte stack alignment.
        add_compile_options(-mincoming-stack-boundary=2)
    endif()
endif()

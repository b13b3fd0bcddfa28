# An object library of one source compiled for AVX2 alone (no FMA: every
# product and sum rounds on its own), reached only where the processor runs
# AVX2 (x86 alone: see BRINKWALL_X86). On Windows the stack is only 16-byte aligned, so aligned 256-bit
# moves the compiler places on it must become unaligned ones.
function(brinkwall_avx2_objects name source)
    add_library(${name} OBJECT ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE brinkwall_warnings)
    target_compile_options(${name} PRIVATE -mavx2)
    if(WIN32)
        target_compile_options(${name} PRIVATE -Wa,-muse-unaligned-vector-move)
    endif()
endfunction()

# BRINKWALL_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer,
# halting on the first report), thread (ThreadSanitizer) or fuzz (address and
# undefined with libFuzzer's coverage, clang only).
set(BRINKWALL_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(BRINKWALL_SANITIZE STREQUAL "address")
    set(BRINKWALL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(BRINKWALL_SANITIZE STREQUAL "fuzz")
    set(BRINKWALL_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
elseif(BRINKWALL_SANITIZE STREQUAL "thread")
    set(BRINKWALL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT BRINKWALL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "BRINKWALL_SANITIZE must be address, thread or fuzz")
endif()
if(BRINKWALL_SANITIZER_FLAGS)
    add_compile_options(${BRINKWALL_SANITIZER_FLAGS} -g)
    add_link_options(${BRINKWALL_SANITIZER_FLAGS})
endif()

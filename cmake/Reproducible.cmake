# The same commit builds the same bytes wherever it is checked out: no build
# paths inside the binaries, and no link time in Windows images.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
# Plug-in libraries ship without symbol tables: what the tests load is what
# the packages carry.
add_link_options("$<$<AND:$<CONFIG:Release>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>>:-s>")

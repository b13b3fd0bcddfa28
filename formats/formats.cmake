# The formats Brinkwall is built in, a row each: what differs between them
# by design. What lists the formats reads these rows: the build (each
# row's adapter folder, named by its tag), the C++ table formats/formats.h
# (target brinkwall_format_table; it includes nothing, so the host library
# may read it too) that the tests, the fuzzers, the digests and the
# benchmarks include, and the packaging, through formats.tsv in each build
# folder. Adding a format is a row here and its adapter folder (which builds
# the target brinkwall_<tag>).
#
#   tag         the adapter folder; the format in target names, test names
#               and digest lines
#   NAME        what hosts and our tools call the format
#   FILE        the file or bundle a host loads, as built on this target
#   FOLDER      the folder of the build it is made in
#   SAMPLES     64: it carries 64-bit samples as well as 32-bit; 32: 32-bit only
#   LATENCY     reported: hosts are told the look-ahead's frame; unreported:
#               they are not (it is documented instead)
#   START       forgets: a new start begins from the first state; keeps: the
#               state runs on across stops, starts and new rates
#   METERS      shown: hosts read the clip meters; none
#   SYSTEMS     the systems that build it (WHEN: and only with that option on)
#   EXPORTS     the entry points a host looks up, on Linux (WINDOWS_EXPORTS:
#               on Windows, where they differ)
#   INSTALL     cmake --install's component for it, and its folder in
#               PREFIX/lib (the adapter names the folders of hosts' own it
#               goes into itself)
#   DEBIAN      where the Debian packages install it; DEBIAN_I386 the i386
#               package beside the amd64 one
function(brinkwall_format tag)
    cmake_parse_arguments(PARSE_ARGV 1 row "" "NAME;FILE;FOLDER;SAMPLES;LATENCY;START;METERS;WHEN;INSTALL;DEBIAN;DEBIAN_I386"
        "SYSTEMS;EXPORTS;WINDOWS_EXPORTS")
    foreach(field NAME FILE FOLDER SAMPLES LATENCY START METERS SYSTEMS EXPORTS INSTALL DEBIAN DEBIAN_I386)
        if(NOT DEFINED row_${field})
            message(FATAL_ERROR "the format ${tag} has no ${field}")
        endif()
    endforeach()
    if(NOT DEFINED row_WINDOWS_EXPORTS)
        set(row_WINDOWS_EXPORTS ${row_EXPORTS})
    endif()
    set(built OFF)
    if(CMAKE_SYSTEM_NAME IN_LIST row_SYSTEMS)
        set(built ON)
        if(row_WHEN AND NOT ${row_WHEN})
            set(built OFF)
        endif()
    endif()
    foreach(field NAME FILE FOLDER SAMPLES LATENCY START METERS EXPORTS WINDOWS_EXPORTS INSTALL DEBIAN DEBIAN_I386)
        set(BRINKWALL_FORMAT_${tag}_${field} "${row_${field}}" PARENT_SCOPE)
    endforeach()
    set(BRINKWALL_FORMAT_${tag}_PATH ${CMAKE_BINARY_DIR}/${row_FOLDER}/${row_FILE} PARENT_SCOPE)
    set(BRINKWALL_FORMAT_${tag}_BUILT ${built} PARENT_SCOPE)
    set(BRINKWALL_FORMATS ${BRINKWALL_FORMATS} ${tag} PARENT_SCOPE)
    if(built)
        set(BRINKWALL_BUILT_FORMATS ${BRINKWALL_BUILT_FORMATS} ${tag} PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bits 64)
else()
    set(bits 32)
endif()
set(module ${CMAKE_SHARED_MODULE_SUFFIX})

set(BRINKWALL_FORMATS "")
set(BRINKWALL_BUILT_FORMATS "")
brinkwall_format(vst2 NAME "VST 2.4" FILE Brinkwall${bits}${module} FOLDER bin
    SAMPLES 64 LATENCY unreported START keeps METERS none SYSTEMS Linux Windows
    EXPORTS VSTPluginMain main
    INSTALL vst DEBIAN usr/lib/vst DEBIAN_I386 usr/lib/i386-linux-gnu/vst)
brinkwall_format(clap NAME CLAP FILE Brinkwall.clap FOLDER bin
    SAMPLES 64 LATENCY reported START forgets METERS shown SYSTEMS Linux Windows
    EXPORTS clap_entry
    INSTALL clap DEBIAN usr/lib/clap DEBIAN_I386 usr/lib/i386-linux-gnu/clap)
# The bundle holds each system's and processor's module in a folder of its
# own, so both widths share one.
brinkwall_format(vst3 NAME "VST 3" FILE Brinkwall.vst3 FOLDER bin
    SAMPLES 64 LATENCY reported START forgets METERS shown SYSTEMS Linux Windows
    EXPORTS GetPluginFactory ModuleEntry ModuleExit WINDOWS_EXPORTS ExitDll GetPluginFactory InitDll
    INSTALL vst3 DEBIAN usr/lib/vst3 DEBIAN_I386 usr/lib/vst3)
# A folder of its own, so that it can stand in LV2_PATH.
brinkwall_format(lv2 NAME LV2 FILE brinkwall.lv2 FOLDER lv2/bundles
    SAMPLES 32 LATENCY reported START forgets METERS shown SYSTEMS Linux WHEN BRINKWALL_BUILD_LV2
    EXPORTS lv2_descriptor
    INSTALL lv2 DEBIAN usr/lib/lv2 DEBIAN_I386 usr/lib/i386-linux-gnu/lv2)
# In a folder of its own, so that it can stand alone in LADSPA_PATH.
brinkwall_format(ladspa NAME LADSPA FILE brinkwall${module} FOLDER ladspa
    SAMPLES 32 LATENCY reported START forgets METERS shown SYSTEMS Linux
    EXPORTS ladspa_descriptor
    INSTALL ladspa DEBIAN usr/lib/ladspa DEBIAN_I386 usr/lib/i386-linux-gnu/ladspa)

# The C++ table, every row with whether it is built here, and the packaging's.
set(BRINKWALL_FORMAT_TAGS "")
set(BRINKWALL_FORMAT_ROWS "")
set(rows "# tag\ttarget\tbuilt file, from the build folder\tinstall component\tDebian folder\tDebian folder beside amd64\n")
foreach(tag IN LISTS BRINKWALL_FORMATS)
    string(APPEND BRINKWALL_FORMAT_TAGS "    ${tag},\n")
    set(doubles false)
    if(BRINKWALL_FORMAT_${tag}_SAMPLES EQUAL 64)
        set(doubles true)
    endif()
    set(reports false)
    if(BRINKWALL_FORMAT_${tag}_LATENCY STREQUAL "reported")
        set(reports true)
    endif()
    set(forgets false)
    if(BRINKWALL_FORMAT_${tag}_START STREQUAL "forgets")
        set(forgets true)
    endif()
    set(meters false)
    if(BRINKWALL_FORMAT_${tag}_METERS STREQUAL "shown")
        set(meters true)
    endif()
    if(BRINKWALL_FORMAT_${tag}_BUILT)
        set(built true)
    else()
        set(built false)
    endif()
    file(RELATIVE_PATH location ${CMAKE_BINARY_DIR}/bin ${BRINKWALL_FORMAT_${tag}_PATH})
    string(APPEND BRINKWALL_FORMAT_ROWS
        "    {Format::${tag}, \"${tag}\", \"${BRINKWALL_FORMAT_${tag}_NAME}\", \"${location}\", ${doubles}, "
        "${reports}, ${forgets}, ${meters}, ${built}},\n")
    if(BRINKWALL_FORMAT_${tag}_BUILT)
        string(APPEND rows "${tag}\tbrinkwall_${tag}\t${BRINKWALL_FORMAT_${tag}_FOLDER}/${BRINKWALL_FORMAT_${tag}_FILE}\t"
            "${BRINKWALL_FORMAT_${tag}_INSTALL}\t${BRINKWALL_FORMAT_${tag}_DEBIAN}\t${BRINKWALL_FORMAT_${tag}_DEBIAN_I386}\n")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/formats.h.in ${PROJECT_BINARY_DIR}/generated/formats/formats.h @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/formats.tsv.partial "${rows}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/formats.tsv.partial ${PROJECT_BINARY_DIR}/formats.tsv ONLY_IF_DIFFERENT)
file(REMOVE ${PROJECT_BINARY_DIR}/formats.tsv.partial)
add_library(brinkwall_format_table INTERFACE)
target_include_directories(brinkwall_format_table INTERFACE ${PROJECT_BINARY_DIR}/generated)
unset(bits)
unset(module)

# What every plug-in library shares: no "lib" prefix, only its entry points
# visible (a version script on Linux, a .def file on Windows, both in
# `folder`), and the C++ and compiler runtimes linked inside it (not in
# sanitizer builds, whose runtimes must be shared).
function(brinkwall_plugin_exports target folder)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32)
        target_sources(${target} PRIVATE ${folder}/exports.def)
    else()
        set(map ${folder}/exports.map)
        # The fuzz build also exports the hook that forces the module's frame
        # loop (engine/loop_path_hook.cpp), so the fuzzers reach every loop.
        if(BRINKWALL_SANITIZE STREQUAL "fuzz")
            target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/engine/loop_path_hook.cpp)
            file(READ ${map} exports)
            string(REPLACE "global:" "global:\n        brinkwall_force_loop_path;" exports "${exports}")
            set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}-fuzz-exports.map)
            file(WRITE ${map} "${exports}")
        endif()
        target_link_options(${target} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
        if(NOT BRINKWALL_SANITIZE)
            target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--no-undefined)
        endif()
    endif()
endfunction()

# Names `target` and puts it where the row of the format `tag` in
# formats/formats.cmake says: the file a host loads, in its build folder.
function(brinkwall_format_file target tag)
    get_filename_component(stem ${BRINKWALL_FORMAT_${tag}_FILE} NAME_WE)
    get_filename_component(suffix ${BRINKWALL_FORMAT_${tag}_FILE} LAST_EXT)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${stem}
        SUFFIX ${suffix}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${BRINKWALL_FORMAT_${tag}_FOLDER}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${BRINKWALL_FORMAT_${tag}_FOLDER})
endfunction()

# Installs `path` (a plug-in file or bundle folder) of the format `tag` as
# its row's INSTALL component: into the prefix itself when the prefix is a
# folder hosts scan (it matches `prefix_pattern`, a regular expression as
# the install script reads it), else into PREFIX/lib/ and the row's INSTALL
# folder. Further arguments go to file(INSTALL).
function(brinkwall_install_plugin tag path prefix_pattern)
    set(component ${BRINKWALL_FORMAT_${tag}_INSTALL})
    set(folder ${BRINKWALL_FORMAT_${tag}_INSTALL})
    string(JOIN " " options ${ARGN})
    install(CODE "
        if(CMAKE_INSTALL_PREFIX MATCHES \"${prefix_pattern}\")
            set(destination \"\${CMAKE_INSTALL_PREFIX}\")
        else()
            set(destination \"\${CMAKE_INSTALL_PREFIX}/lib/${folder}\")
        endif()
        file(INSTALL \"${path}\" DESTINATION \"\${destination}\" ${options})
    " COMPONENT ${component})
endfunction()

# Windows x64, cross-built with mingw-w64.
set(BRINKWALL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)

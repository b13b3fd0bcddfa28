# Windows x86 (32-bit), cross-built with mingw-w64.
set(BRINKWALL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)

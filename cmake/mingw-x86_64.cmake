# The 64-bit Windows build (build-win64/): the one whose tests run under Wine.
set(ORV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)

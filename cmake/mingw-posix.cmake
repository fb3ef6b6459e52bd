# Shared part of the toolchain files for the Windows build: the mingw-w64
# compilers of the posix thread model (with the win32 one std::mutex and
# std::thread do not compile). They are named explicitly, since installing
# the other variant silently changes which one the plain names run.
# The file that includes this one sets ORV_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLE}-windres)

# The dependencies that scripts/build-windows builds from Debian's source
# packages live in a prefix of their own (ORV_WIN_DEPS), beside the
# mingw-w64 system folder that holds zlib and the Windows libraries. The
# environment carries it too, so that the compiler checks of CMake, which
# read this file again in a project of their own, see the same prefix.
if(NOT ORV_WIN_DEPS)
  set(ORV_WIN_DEPS "$ENV{ORV_WIN_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLE} ${ORV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(ORV_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${ORV_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Static programs: they import only DLLs that come with Windows.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

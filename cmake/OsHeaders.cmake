# Fails when a file of ORV_SOURCES includes an OS header outside the places
# that speak to the system directly: the platform layer, and a back-end
# folder named for the library of the system it binds, which lies in the
# layer it serves (the Win32 view in gui/win32/, the WinHTTP client in
# net/winhttp/).
#   cmake -DORV_SOURCES=<src> -P OsHeaders.cmake
set(allowed "^(platform|gui/win32|net/winhttp)/")
file(GLOB_RECURSE files RELATIVE ${ORV_SOURCES} ${ORV_SOURCES}/*.h ${ORV_SOURCES}/*.cpp)
set(found "")
foreach(file IN LISTS files)
  if(file MATCHES "${allowed}")
    continue()
  endif()
  file(STRINGS ${ORV_SOURCES}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(unistd|dlfcn|windows|winhttp|sys/[a-z_]+)\\.h>")
  foreach(line IN LISTS lines)
    string(APPEND found "${file}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "OS headers outside platform/, gui/win32/ and net/winhttp/:\n${found}")
endif()

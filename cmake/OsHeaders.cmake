# Fails when a file of ORV_SOURCES outside the places that may speak to the
# system directly includes an OS header. Those places are the platform layer
# and the two folders that are a system's own library by nature, chosen by
# the build: the Win32 view (the window toolkit itself) and the WinHTTP
# client.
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
  message(FATAL_ERROR "OS headers outside the platform layer:\n${found}")
endif()

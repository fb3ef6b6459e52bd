# Fails when a file of ORV_SOURCES outside src/platform/, the one place that
# speaks to the system directly, includes an OS header.
#   cmake -DORV_SOURCES=<src> -P OsHeaders.cmake
set(allowed "^platform/")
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

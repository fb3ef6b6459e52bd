# orv_layer(NAME DIR [DEPS ...]): a static library of every .cpp in DIR
# (and, for the platform layer, the files of the OS folder picked here).
function(orv_layer name)
  cmake_parse_arguments(L "" "" "DEPS;EXTRA_GLOBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${L_EXTRA_GLOBS})
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# orv_version_info(TARGET): gives an executable the FileVersion table that
# the wizard reads back from its own file (see util/VersionInfo).
function(orv_version_info target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated/version_info.cpp)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.cpp.in
               ${PROJECT_BINARY_DIR}/generated/version_info.cpp @ONLY)

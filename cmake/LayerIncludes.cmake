# Script mode: checks that the include graph of the sources stays within
# their link graph. Every '#include "<folder>/..."' in a file of a layer
# must name a header of the same layer or of a layer that it links,
# directly or through the layers those link. A header of a layer that is not
# linked compiles as long as nothing of it needs to be linked, so only this
# check notices the dependency until the day it breaks the build.
#
# Called as: cmake -DORV_SOURCES=<src folder> -DORV_LAYER_GRAPH=<file> -P LayerIncludes.cmake
# The graph file (written by orv_write_layer_graph) has one line per layer:
# "<folder below src>|<target>|<linked layer target>,<linked layer target>...".
# A file in a folder that no layer claims is reported too: a new folder must
# be given its layer before its includes can be checked.

cmake_minimum_required(VERSION 3.25)

file(STRINGS "${ORV_LAYER_GRAPH}" graph_lines)
set(folders "")
foreach(line IN LISTS graph_lines)
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  list(GET fields 0 folder)
  list(GET fields 1 target)
  set(deps "")
  if(count GREATER 2)
    list(GET fields 2 deps)
    string(REPLACE "," ";" deps "${deps}")
  endif()
  list(APPEND folders "${folder}")
  set("target_of_${folder}" "${target}")
  set("deps_of_${target}" "${deps}")
endforeach()

# What each target reaches through its links, itself included.
foreach(folder IN LISTS folders)
  set(target "${target_of_${folder}}")
  set(reach "${target}")
  set(queue "${deps_of_${target}}")
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST reach)
      list(APPEND reach "${next}")
      list(APPEND queue ${deps_of_${next}})
    endif()
  endwhile()
  set("reach_of_${target}" "${reach}")
endforeach()

# The layer folder that holds a path below src: the longest one that is a
# prefix of it, so that "gui/qt/x.h" is in "gui/qt" and not in "gui".
function(layer_folder_of path result)
  set(best "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    # A folder as long as the path or longer cannot hold it (and would
    # take the substrings below beyond its end).
    string(LENGTH "${path}" path_length)
    if(length GREATER_EQUAL path_length)
      continue()
    endif()
    string(SUBSTRING "${path}" 0 ${length} head)
    string(SUBSTRING "${path}/" ${length} 1 after)
    if(head STREQUAL folder AND after STREQUAL "/" AND length GREATER best_length)
      set(best "${folder}")
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

set(problems "")
get_filename_component(ORV_SOURCES "${ORV_SOURCES}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE "${ORV_SOURCES}" "${ORV_SOURCES}/*.h" "${ORV_SOURCES}/*.cpp")
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "No sources below ${ORV_SOURCES}")
endif()
foreach(source IN LISTS sources)
  layer_folder_of("${source}" own)
  if(own STREQUAL "")
    string(APPEND problems "${source} lies in a folder that no layer claims\n")
    continue()
  endif()
  set(reach "${reach_of_${target_of_${own}}}")
  file(STRINGS "${ORV_SOURCES}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${include}")
    layer_folder_of("${header}" other)
    # Headers outside every layer (a generated file beside the source) are
    # not part of the graph.
    if(other STREQUAL "")
      continue()
    endif()
    set(other_target "${target_of_${other}}")
    if(NOT other_target IN_LIST reach)
      string(APPEND problems
        "${source} includes \"${header}\", but ${target_of_${own}} does not link ${other_target}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The include graph goes beyond the link graph:\n${problems}")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} files include only what their layers link")

# The layers of the back end, each a static library in its own folder under
# src/ that links only the layers below it. morvane_layer() also writes the
# folder and the direct dependencies of each layer to layers.txt in the
# build folder, from which scripts/check_layers.py refuses any include
# that reaches a layer the including layer does not depend on.
#
#   morvane_layer(NAME FOLDERS folder... [DEPENDS layer...]
#                 [SOURCES extra.cpp...] [EXCLUDE regex]
#                 [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])

set(MORVANE_LAYERS_FILE ${CMAKE_BINARY_DIR}/layers.txt)
file(WRITE ${MORVANE_LAYERS_FILE} "")

function(morvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE" "FOLDERS;DEPENDS;SOURCES;PUBLIC_LIBS;PRIVATE_LIBS")
  set(sources ${arg_SOURCES})
  foreach(folder IN LISTS arg_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    # Each operating system's implementation lives in a folder of its own.
    list(FILTER found EXCLUDE REGEX "/src/platform/(windows|posix)/")
    list(APPEND sources ${found})
  endforeach()
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} ${arg_PUBLIC_LIBS} PRIVATE ${arg_PRIVATE_LIBS})
  morvane_apply_warnings(${name})
  string(REPLACE ";" " " folders "${arg_FOLDERS}")
  string(REPLACE ";" " " depends "${arg_DEPENDS}")
  file(APPEND ${MORVANE_LAYERS_FILE} "${name}: folders ${folders}; depends ${depends}\n")
endfunction()

# The engine, its libraries and the programs are built as layers: each folder is one target,
# which may include only its own headers and those of the targets it links.
#
# A folder's headers are reached through a directory of its own in the build tree that holds a
# link to the folder and nothing else (build/layers/fg_model/engine/model -> engine/model).
# Linking a layer passes on its directory and those of everything below it, so an include of a
# folder that is not below (an upward include) finds no file and fails to compile.

# The include directory of a folder: build/layers/NAME, holding the link FOLDER.
function(fg_folder_root name folder out)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

#   fg_layer(NAME FOLDER [SOURCES file...] [DEPENDS layer...] [LIBRARIES target...])
# A static library of the folder's .cpp files (or of SOURCES, relative to the folder), or an
# interface library when the folder has headers only.
function(fg_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "SOURCES;DEPENDS;LIBRARIES")
  fg_folder_root(${name} ${folder} root)
  if(LAYER_SOURCES)
    list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/ REGEX "^[^/]")
    set(sources ${LAYER_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    # Position-independent, since libfernglow's shared library is made of them; without
    # semantic interposition the compiler still inlines and calls them as it would otherwise.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${LAYER_DEPENDS} ${LAYER_LIBRARIES})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${LAYER_DEPENDS} ${LAYER_LIBRARIES})
  endif()
endfunction()

#   fg_program(NAME FOLDER SOURCES file... [DEPENDS target...])
# A program on top of the layers it links; it sees its own folder's headers and theirs.
function(fg_program name folder)
  cmake_parse_arguments(PARSE_ARGV 2 PROGRAM "" "" "SOURCES;DEPENDS")
  fg_folder_root(${name} ${folder} root)
  add_executable(${name} ${PROGRAM_SOURCES})
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${PROGRAM_DEPENDS})
endfunction()

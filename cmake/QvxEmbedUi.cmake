# qvx_embed_ui(<target> UI_DIR <folder> CONFIG <file name>): a static library <target> that holds
# every file of the folder as a served path and its bytes, and the built-in configuration file
# as text (see embed_ui_files.cmake). The source is generated again whenever a file changes.
function(qvx_embed_ui target)
  cmake_parse_arguments(ARG "" "UI_DIR;CONFIG" "" ${ARGN})
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${ARG_UI_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ARG_UI_DIR} -DCONFIG=${ARG_CONFIG} -DOUTPUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_ui_files.cmake
    DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/cmake/embed_ui_files.cmake
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

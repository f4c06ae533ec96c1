# quill_embed_analyzer_scripts(<target> <folder>): builds every *.py directly in <folder> (its
# tests live in a subfolder and stay out) into <target> as bytes (vendor/analyzer_scripts.hpp):
# analyze.py first, whose presence marks the scripts as installed, then the others by name. The
# folder is looked at again at every build, so a script that lands is picked up without a manual
# re-configure, and an edited one is embedded again.
set(QUILL_EMBED_ANALYZER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_analyzer_scripts.cmake)

function(quill_embed_analyzer_scripts target folder)
  file(GLOB scripts CONFIGURE_DEPENDS ${folder}/*.py)
  list(SORT scripts)
  set(first "${folder}/analyze.py")
  if(first IN_LIST scripts)
    list(REMOVE_ITEM scripts "${first}")
    list(PREPEND scripts "${first}")
  endif()
  # A list cannot travel through -D on a command line; "|" never occurs in our paths.
  string(REPLACE ";" "|" script_arg "${scripts}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/analyzer_scripts_data.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DSCRIPTS=${script_arg}
            -P ${QUILL_EMBED_ANALYZER_SCRIPT}
    DEPENDS ${scripts} ${QUILL_EMBED_ANALYZER_SCRIPT}
    COMMENT "Embedding the analyzer scripts"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# quill_embed_analyzer_scripts(<target> <folder>): builds the analyzer scripts of <folder> into
# <target> as bytes (vendor/analyzer_scripts.hpp), in the order of the list below. A listed
# script that does not exist is left out; the folder is looked at again at every build, so a
# script that lands is picked up without a manual re-configure, and an edited one is embedded
# again.
set(QUILL_ANALYZER_SCRIPTS
  analyze.py server.py pipeline.py key_detect.py stems.py transcribe.py align.py ctc_align.py
  qwen_align.py audio.py hallucination.py language.py whisper_compat.py parakeet.py gpu.py cjk.py)
set(QUILL_EMBED_ANALYZER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_analyzer_scripts.cmake)

function(quill_embed_analyzer_scripts target folder)
  file(GLOB present CONFIGURE_DEPENDS ${folder}/*.py)
  set(scripts "")
  foreach(name ${QUILL_ANALYZER_SCRIPTS})
    if("${folder}/${name}" IN_LIST present)
      list(APPEND scripts "${folder}/${name}")
    endif()
  endforeach()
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

# cmake -DOUTPUT=<file.cpp> -DSCRIPTS=<path|path|...> -P embed_analyzer_scripts.cmake
# Writes the C++ source that holds the scripts' exact bytes for analyzer_scripts().
string(REPLACE "|" ";" scripts "${SCRIPTS}")
list(LENGTH scripts count)

# CMake's regular expressions have no {n}: one line of the output is 24 spelled-out bytes.
string(REPEAT "0x..," 24 line_pattern)

set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS scripts)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    string(APPEND entries "      AnalyzerScript{\"${name}\", std::string_view()},\n")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "// ${name}\nconstexpr unsigned char kScript${index}[] = {\n    ${bytes}};\n\n")
    string(APPEND entries
      "      AnalyzerScript{\"${name}\",\n"
      "                     std::string_view(reinterpret_cast<const char*>(kScript${index}), ${size})},\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

if(count EQUAL 0)
  set(initializer "{}")
else()
  set(initializer "{{\n${entries}  }}")
endif()

file(WRITE "${OUTPUT}"
"// Generated at build time from app-core/analyzer by cmake/embed_analyzer_scripts.cmake.
#include <array>
#include <span>
#include <string_view>

#include \"vendor/analyzer_scripts.hpp\"

namespace quill::core {

namespace {

${arrays}}  // namespace

std::span<const AnalyzerScript> analyzer_scripts() {
  static const std::array<AnalyzerScript, ${count}> scripts${initializer};
  return scripts;
}

}  // namespace quill::core
")

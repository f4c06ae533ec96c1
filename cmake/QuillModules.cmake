# quill_unity_groups(<target> <root>): in a unity build, the target's sources are compiled one
# folder at a time (a module, a suite), so that the names private to a file need differ only
# from those of the files beside it, and adding a file never changes another module's batch.
function(quill_unity_groups target root)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH group ${root} ${folder})
    string(REPLACE "/" "_" group "${group}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "folder_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# quill_unity_weighed(<target> <folder>): the target's sources below <folder>, still one folder
# at a time, in batches cut by weight, for code that is edited often. An edit compiles the edited
# file's whole batch again: in a batch of its whole folder a small file waits for its heaviest
# neighbours, and its rebuild took up to four times that of the file alone. Here the largest
# files come first, each into the first batch of its folder with room left within a budget; a
# file of the whole budget or more is compiled alone. The headers are still read once per batch.
# Weight is the size of the source, a rough match for its compile time beside the headers. Sizes
# are read when the build is configured; a batch only ever holds files of one folder, so any
# split of it compiles.
function(quill_unity_weighed target folder)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  # About 3 s of compile time beside the headers at -O2 -g1, less than linking the program takes,
  # so that the rest of a batch costs no more than its smallest file's rebuild, also with a
  # quicker linker. At 16 KB a file of a few dozen lines came within a tenth of twice; at 24 KB
  # it went past.
  set(budget 12000)
  get_target_property(sources ${target} SOURCES)
  set(entries "")
  foreach(source ${sources})
    cmake_path(IS_PREFIX folder "${source}" NORMALIZE inside)
    get_source_file_property(group ${source} UNITY_GROUP)
    if(NOT inside OR NOT group)
      continue()
    endif()
    file(SIZE ${source} size)
    # Padded, so that sorting the entries as text puts the largest first.
    string(LENGTH "${size}" digits)
    math(EXPR padding "12 - ${digits}")
    string(REPEAT "0" ${padding} zeros)
    list(APPEND entries "${zeros}${size}|${size}|${group}|${source}")
  endforeach()
  list(SORT entries COMPARE STRING ORDER DESCENDING)
  foreach(entry ${entries})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 1 size)
    list(GET fields 2 group)
    list(GET fields 3 source)
    # totals_<group>: the bytes in each batch of the folder so far.
    set(batch 0)
    set(placed FALSE)
    foreach(total ${totals_${group}})
      math(EXPR sum "${total} + ${size}")
      if(sum LESS_EQUAL budget)
        list(REMOVE_AT totals_${group} ${batch})
        list(INSERT totals_${group} ${batch} ${sum})
        set(placed TRUE)
        break()
      endif()
      math(EXPR batch "${batch} + 1")
    endforeach()
    if(NOT placed)
      list(APPEND totals_${group} ${size})
    endif()
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${group}_${batch}")
  endforeach()
endfunction()

# quill_library(<target> <dir> LIBS ...): a library made of every .cpp below <dir>/src, with
# includes rooted at <dir>/src ("json/value.hpp"). A new module is a new folder under src/.
function(quill_library target dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  # A module folder with a CMakeLists.txt of its own is a library of its own (microphones).
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${dir}/src/*/CMakeLists.txt)
  foreach(own_list ${own_lists})
    get_filename_component(own_dir ${own_list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  add_library(${target} STATIC ${sources})
  quill_unity_groups(${target} ${dir}/src)
  target_include_directories(${target} PUBLIC ${dir}/src)
  target_compile_options(${target} PRIVATE ${QUILL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# quill_test_suites(<prefix> <dir> LIBS ...): one GoogleTest executable per folder under <dir>
# (tests/json -> <prefix>_json_tests); folder "support" is shared helper code linked into all.
function(quill_test_suites prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(support_lib "")
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  # support/test_main.cpp, when present, is every suite's main instead of GoogleTest's own.
  # Compiled once for all suites: a static library's main is linked in like any other symbol.
  set(test_main ${dir}/support/test_main.cpp)
  set(main_lib GTest::gtest_main)
  if(EXISTS ${test_main})
    list(REMOVE_ITEM support_sources ${test_main})
    set(main_lib ${prefix}_test_main)
    add_library(${main_lib} STATIC ${test_main})
    target_compile_options(${main_lib} PRIVATE ${QUILL_WARNINGS})
    target_link_libraries(${main_lib} PUBLIC ${ARG_LIBS} GTest::gtest)
  endif()
  if(support_sources)
    set(support_lib ${prefix}_test_support)
    add_library(${support_lib} STATIC ${support_sources})
    quill_unity_groups(${support_lib} ${dir})
    target_include_directories(${support_lib} PUBLIC ${dir})
    target_compile_options(${support_lib} PRIVATE ${QUILL_WARNINGS})
    target_compile_definitions(${support_lib} PRIVATE QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
  endif()
  file(GLOB suites LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(suite_dir ${suites})
    get_filename_component(suite ${suite_dir} NAME)
    if(NOT IS_DIRECTORY ${suite_dir} OR suite STREQUAL "support" OR suite STREQUAL "fixtures")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${suite_dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    set(exe ${prefix}_${suite}_tests)
    if(TARGET ${exe})
      continue()  # a library of its own defines its suite (microphones)
    endif()
    add_executable(${exe} ${sources})
    quill_unity_groups(${exe} ${dir})
    target_include_directories(${exe} PRIVATE ${dir})
    target_compile_options(${exe} PRIVATE ${QUILL_WARNINGS})
    target_compile_definitions(${exe} PRIVATE QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${exe} PRIVATE ${support_lib} ${ARG_LIBS} GTest::gtest GTest::gmock ${main_lib})
    gtest_discover_tests(${exe} TEST_PREFIX "${suite}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    set_property(GLOBAL APPEND PROPERTY QUILL_TEST_SUITES ${exe})
  endforeach()
endfunction()

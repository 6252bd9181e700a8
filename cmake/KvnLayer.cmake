# kvn_layer(NAME DIR [DEPS ...]): one static library per layer from every
# .cpp below DIR (a new file needs no CMake edit). Headers are included as
# "layer/File.h" from the source root.
function(kvn_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(d ${L_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  foreach(x ${L_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// layer without sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  target_compile_definitions(${name} PUBLIC KVN_BUNDLE_DIR="${KVN_BUNDLE_DIR}" KVN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# kvn_tests(LABEL LIBS...): one GoogleTest executable per tests/<label>/*_test.cpp,
# each test labelled with its layer so `ctest -L core` runs one layer.
function(kvn_tests label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  # The layer's test helpers compile once, not once per test executable.
  set(support_lib)
  if(helpers)
    set(support_lib ${label}_testsupport)
    add_library(${support_lib} STATIC ${helpers})
    target_link_libraries(${support_lib} PUBLIC ${T_LIBS} kvn_testsupport GTest::gtest GTest::gmock)
    target_compile_definitions(${support_lib} PRIVATE KVN_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  endif()
  foreach(f ${files})
    get_filename_component(n ${f} NAME_WE)
    set(exe ${label}_${n})
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${T_LIBS} kvn_testsupport GTest::gtest GTest::gmock)
    target_compile_definitions(${exe} PRIVATE KVN_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
    # A program whose tests start several programs, Xvfb, Chromium or an
    # Icecast server says what it weighs before kvn_tests, so ctest never
    # starts more of them than the machine can carry:
    #   set(KVN_TEST_WEIGHT_<exe> PROCESSORS <n> [RESOURCE_LOCK <name>])
    gtest_discover_tests(${exe} PROPERTIES LABELS ${label} ${KVN_TEST_WEIGHT_${exe}} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

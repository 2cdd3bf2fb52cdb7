# Helpers shared by every folder's CMakeLists.
set(HALVANE_ROOT_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Source files are compiled several to one object: each one alone spends most of its time on the same templates of
# Qt, the standard library and GoogleTest, and a clean build is then about half as long. Names in a file's unnamed
# namespace must therefore differ from those of the other files of its target; the few files whose names meet
# another's are marked with halvane_compile_alone. 0 compiles each file alone.
set(HALVANE_UNITY 8 CACHE STRING "Source files compiled into one object (0: each alone)")
if(HALVANE_UNITY GREATER 0)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${HALVANE_UNITY})
endif()
# Files (relative to the calling folder) whose own helpers share a name with another file's of their target.
function(halvane_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Most of a file's build time here is parsing Qt's and the standard library's headers: a target parses the
# common ones once. Only headers every file of these targets may see; Qt's keyword macros (emit, slots) come
# with them, so the targets built on Boost.Asio and websocketpp are left out. HALVANE_PCH=OFF builds without.
option(HALVANE_PCH "Precompile the common headers of the Qt targets and the tests" ON)
set(HALVANE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <thread> <vector>
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QSpinBox>
  <QTimer> <QVBoxLayout> <QWidget>)
function(halvane_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  if(NOT HALVANE_PCH)
    return()
  endif()
  set(headers ${HALVANE_PCH_HEADERS})
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# A plug-in: a module loaded with dlopen from bin/plugins, exporting only its
# entry, finding the shared library one folder up.
function(halvane_add_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${HALVANE_OUT}/plugins)
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
    BUILD_RPATH "\$ORIGIN/..;${HALVANE_OUT}"
    INSTALL_RPATH "\$ORIGIN/..")
  # Hidden visibility still exports the std:: templates a plug-in instantiates;
  # the version script keeps the entry the only symbol it shows.
  target_link_options(${name} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${HALVANE_ROOT_CMAKE_DIR}/plugin-exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${HALVANE_ROOT_CMAKE_DIR}/plugin-exports.map)
  target_link_libraries(${name} PRIVATE halvane_shared ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY HALVANE_PLUGINS ${name})
endfunction()

# A GoogleTest executable; each test case becomes its own CTest test.
include(GoogleTest)
# A sanitized build runs several times slower.
set(HALVANE_TEST_TIMEOUT 120)
set(HALVANE_WHOLE_TIMEOUT 900)
if(HALVANE_SANITIZE)
  set(HALVANE_TEST_TIMEOUT 900)
  set(HALVANE_WHOLE_TIMEOUT 3600)
endif()
function(halvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvane_test_support Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
  halvane_precompile(${name} TESTS)
  if(HALVANE_UNITY GREATER 0)
    # Each file's test classes derive from types of its own unnamed namespace; compiled as one, GCC takes the
    # files for headers and warns of it.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One variable only: the discovery joins a list value into the property
    # pairs, so a second variable and every property after it were lost. The
    # test main selects the offscreen platform when none is set.
    PROPERTIES ENVIRONMENT "HALVANE_BIN_DIR=${HALVANE_OUT}"
               LABELS "${T_LABELS}"
               TIMEOUT ${HALVANE_TEST_TIMEOUT})
  # And the whole binary in one process: what a test leaves behind (a singleton's state, a queued box, a file)
  # then reaches the tests after it, which a process per test hides. Started as by hand, without HALVANE_BIN_DIR:
  # the binary finds the programs beside its own folder.
  add_test(NAME ${name}.whole COMMAND ${name})
  set_tests_properties(${name}.whole PROPERTIES ENVIRONMENT_MODIFICATION "HALVANE_BIN_DIR=unset:"
                       LABELS "${T_LABELS};whole" TIMEOUT ${HALVANE_WHOLE_TIMEOUT} COST 10000)
endfunction()

# A Google Benchmark executable, in build/bench; run one whole by hand from there. Short runs of most of them are
# CTest tests labelled "bench" (scripts/test runs them): such a test fails on a wrong result and on a ratio to a
# peer of the same run that misses its goal by more than a fifth, never on a time alone.
function(halvane_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/BenchEnv.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
endfunction()

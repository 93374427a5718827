# One way to declare every deliverable: component modules, programs and test programs.
# Each module records its classes; every program's manifest is generated from those records.

set_property(GLOBAL PROPERTY CORVANE_MODULES "")
set_property(GLOBAL PROPERTY CORVANE_PROGRAMS "")
set_property(GLOBAL PROPERTY CORVANE_TEST_PROGRAMS "")
set_property(GLOBAL PROPERTY CORVANE_BENCH_PROGRAMS "")

set(CORVANE_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/ModuleVersion.cpp.in)

# Gives a target the version record that version queries of the platform layer read; the file
# version is the project's unless a module names its own (a.b.c.d).
function(_corvane_version_record target description)
  set(CORVANE_VR_NAME ${target})
  set(CORVANE_VR_DESCRIPTION "${description}")
  set(CORVANE_VR_MAJOR ${PROJECT_VERSION_MAJOR})
  set(CORVANE_VR_MINOR ${PROJECT_VERSION_MINOR})
  set(CORVANE_VR_PATCH ${PROJECT_VERSION_PATCH})
  set(CORVANE_VR_TWEAK ${PROJECT_VERSION_TWEAK})
  if(NOT CORVANE_VR_TWEAK)
    set(CORVANE_VR_TWEAK 0)
  endif()
  set(CORVANE_VR_FILE_MAJOR ${CORVANE_VR_MAJOR})
  set(CORVANE_VR_FILE_MINOR ${CORVANE_VR_MINOR})
  set(CORVANE_VR_FILE_PATCH ${CORVANE_VR_PATCH})
  set(CORVANE_VR_FILE_TWEAK ${CORVANE_VR_TWEAK})
  if(ARGC GREATER 2 AND ARGV2)
    string(REPLACE "." ";" parts "${ARGV2}")
    list(GET parts 0 CORVANE_VR_FILE_MAJOR)
    list(GET parts 1 CORVANE_VR_FILE_MINOR)
    list(GET parts 2 CORVANE_VR_FILE_PATCH)
    list(GET parts 3 CORVANE_VR_FILE_TWEAK)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(CORVANE_VR_FLAGS 1)
  else()
    set(CORVANE_VR_FLAGS 0)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  configure_file(${CORVANE_VERSION_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  # The record includes one small header: loading a precompiled header would cost it seconds.
  set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# corvane_add_module(<name> SOURCES ... [EXPORTS sym...] [CLASSES "{clsid}|ProgID|text" ...]
#                    [LINK lib...] [DESCRIPTION text] [VERSION a.b.c.d] [THREADING model]
#                    [LOAD_NAMES stem...] [TEST_ONLY])
# A component module: a shared library <name>.so in bin/libs/, hidden symbols but its entry points.
# A class's ProgID and registry text may be empty; THREADING is the manifest's threading model of its
# classes (default Both); VERSION the file version of its version record; each LOAD_NAMES stem
# becomes a link libs/<stem>.so, so that "<stem>.dll" loads the module directly.
# A TEST_ONLY module's classes appear only in the manifests of test programs.
function(corvane_add_module name)
  cmake_parse_arguments(M "TEST_ONLY" "DESCRIPTION;VERSION;THREADING" "SOURCES;EXPORTS;CLASSES;LINK;LOAD_NAMES" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CORVANE_LIBS_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN;$ORIGIN/.." INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  target_link_libraries(${name} PRIVATE CorvanePlatform ${M_LINK})
  if(M_EXPORTS)
    set(vs ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    set(body "{\n  global:\n")
    foreach(sym IN LISTS M_EXPORTS)
      string(APPEND body "    ${sym};\n")
    endforeach()
    string(APPEND body "    CorvaneVersionRecord;\n  local: *;\n};\n")
    file(WRITE ${vs} "${body}")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${vs}")
  endif()
  _corvane_version_record(${name} "${M_DESCRIPTION}" "${M_VERSION}")
  foreach(stem IN LISTS M_LOAD_NAMES)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${name}.so ${CORVANE_LIBS_DIR}/${stem}.so VERBATIM)
  endforeach()
  if(NOT M_THREADING)
    set(M_THREADING Both)
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_MODULES ${name})
  set_property(GLOBAL PROPERTY CORVANE_MODULE_CLASSES_${name} "${M_CLASSES}")
  set_property(GLOBAL PROPERTY CORVANE_MODULE_THREADING_${name} ${M_THREADING})
  set_property(GLOBAL PROPERTY CORVANE_MODULE_TEST_ONLY_${name} ${M_TEST_ONLY})
endfunction()

# corvane_add_program(<name> SOURCES ... [LINK lib...] [DESCRIPTION text])
# A program in bin/ with a generated <name>.manifest beside it.
function(corvane_add_program name)
  cmake_parse_arguments(P "" "DESCRIPTION" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  _corvane_program_common(${name} "${P_DESCRIPTION}")
  target_link_libraries(${name} PRIVATE CorvanePlatform ${P_LINK})
endfunction()

# corvane_add_bench(<name> SOURCES ... [LINK lib...] [DEPENDS target...] [DESCRIPTION text])
# A benchmark: a program in bin/ with its manifest, built but never run by CTest and not listed
# among the deliverables (nor by default in a sanitizer build). DEPENDS names the modules it loads
# at run time.
function(corvane_add_bench name)
  cmake_parse_arguments(B "" "DESCRIPTION" "SOURCES;LINK;DEPENDS" ${ARGN})
  corvane_add_program(${name} SOURCES ${B_SOURCES} LINK ${B_LINK} DESCRIPTION "${B_DESCRIPTION}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_BENCH_PROGRAMS ${name})
  # Benchmarks measure the normal build: the sanitizer build makes them only when asked.
  if(CORVANE_ASAN OR CORVANE_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
endfunction()

function(_corvane_program_common name description)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CORVANE_BIN_DIR}
    ENABLE_EXPORTS ON
    BUILD_RPATH "$ORIGIN;$ORIGIN/libs" INSTALL_RPATH "$ORIGIN;$ORIGIN/libs")
  _corvane_version_record(${name} "${description}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_PROGRAMS ${name})
endfunction()

# corvane_add_test(<name> LABEL <label> SOURCES ... [LINK lib...] [MANIFEST_SKIP module...])
# One test program per test folder, built into bin/ like the programs, discovered by CTest.
# Tests left on the real clock carry "RealClock" in their name: their label ends in "-realclock" and
# three of ctest's job slots each, so that few run beside them; scripts/test.sh runs them after the rest.
# MANIFEST_SKIP leaves test-only modules out of the program's manifest (a test of a real module
# whose classes a stand-in of other tests also serves). SERIAL (a gtest name pattern) picks real-clock
# tests that run alone (RUN_SERIAL): those that stream through outside servers and encoders.
function(corvane_add_test name)
  cmake_parse_arguments(T "" "LABEL;SERIAL" "SOURCES;LINK;MANIFEST_SKIP" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  _corvane_program_common(${name} "test program")
  set_property(GLOBAL APPEND PROPERTY CORVANE_TEST_PROGRAMS ${name})
  set_property(GLOBAL PROPERTY CORVANE_TEST_SKIP_${name} "${T_MANIFEST_SKIP}")
  target_link_libraries(${name} PRIVATE CorvaneTestSupport CorvanePlatform ${T_LINK})
  corvane_test_code(${name})
  if(CORVANE_UNITY_TESTS)
    _corvane_unity_groups(${name} ${T_SOURCES})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-*RealClock*"
    TEST_LIST ${name}_TESTS
    WORKING_DIRECTORY ${CORVANE_BIN_DIR}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120)
  set(alone "")
  if(T_SERIAL)
    set(alone "-${T_SERIAL}")
  endif()
  # Two places each: with CI's eight jobs four real-clock tests share the machine, which their wide
  # bounds hold. The sanitizer build, which retries a failing test and looks for reports, not for
  # timing, gives them one each.
  set(places 2)
  if(CORVANE_ASAN)
    set(places 1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "*RealClock*${alone}"
    TEST_LIST ${name}_SERIAL_TESTS
    WORKING_DIRECTORY ${CORVANE_BIN_DIR}
    PROPERTIES LABELS ${T_LABEL}-realclock TIMEOUT 120 PROCESSORS ${places})
  if(T_SERIAL)
    # Alone in the normal build. The sanitizer build runs those of one program one at a time beside
    # the other real-clock tests.
    if(CORVANE_ASAN)
      set(alone_properties PROCESSORS 1 RESOURCE_LOCK corvane_alone_${name})
    else()
      set(alone_properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${T_SERIAL}"
      TEST_LIST ${name}_ALONE_TESTS
      WORKING_DIRECTORY ${CORVANE_BIN_DIR}
      PROPERTIES LABELS ${T_LABEL}-realclock TIMEOUT 120 ${alone_properties})
  endif()
endfunction()

# The files of a test program compile together in units of up to eight: each file alone spends much
# of its time on what all test files share (the precompiled header, the test framework's templates),
# so the test code builds in about seven tenths of the processor time. scripts/unity_groups.py decides
# which files may share a unit (neither declares a name the other declares or uses) and is run
# again when one of the files or test headers it read changes; a file that shares with none, or
# has options of its own, compiles alone.
function(_corvane_unity_groups name)
  set(files "")
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE)
    if(path MATCHES "\\.cpp$")
      list(APPEND files ${path})
    endif()
  endforeach()
  set(groups ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity.cmake)
  set(script ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py)
  execute_process(COMMAND ${CORVANE_PYTHON} ${script} ${groups} ${files} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${script} failed for ${name}")
  endif()
  include(${groups})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${unity_inputs})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Types of anonymous namespaces are no longer the main file's own in a unit: that is no fault.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
endfunction()

# corvane_add_test_support(<name> SOURCES ... [LINK lib...])
# Helpers that several test programs link, compiled once as a static library of test code; its
# folder is on the include path of the programs that link it.
function(corvane_add_test_support name)
  cmake_parse_arguments(S "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${S_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC CorvaneTestSupport CorvanePlatform ${S_LINK})
  corvane_test_code(${name})
endfunction()

# corvane_core_pch(<target>)
# A library of the system's own code compiles with a precompiled header of its own holding the
# headers that most of the core's files include (a file compiled with options of its own, as the
# AVX2 kernels, sets SKIP_PRECOMPILE_HEADERS: a header precompiled for other options is refused).
# A file still includes what it uses: the header only saves parsing it again.
function(corvane_core_pch target)
  if(CORVANE_PCH)
    target_precompile_headers(${target} PRIVATE
      <algorithm> <atomic> <cmath> <cstdlib> <cstring> <memory> <mutex> <string> <vector>
      [["Base/VxLog.h"]] [["Base/VxModule.h"]] [["XML/XMLProps.h"]])
  endif()
endfunction()

# corvane_test_code(<target>)
# Test code, the test programs and the helper libraries that several of them link, is compiled as
# position-independent code of an executable and with the test programs' precompiled header
# (tests/support), which is built once: a header precompiled for one kind of code is refused by
# the other.
function(corvane_test_code target)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  if(CORVANE_PCH AND NOT target STREQUAL "CorvaneTestPch")
    target_precompile_headers(${target} REUSE_FROM CorvaneTestPch)
  endif()
  # The test code itself is compiled without optimisation (two thirds of the time of -O1; the
  # tests' own loops do not need more); the code under test keeps its own level.
  if(NOT CORVANE_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The manifest text: each class of each module, mapped to libs\<module>.dll; test-only modules
# only when `with_test_modules` is true, and then first, so that a stand-in serves its class in
# place of a module of the system; modules in the list `skip` are left out.
function(_corvane_manifest_text out with_test_modules)
  get_property(all GLOBAL PROPERTY CORVANE_MODULES)
  set(skip ${ARGN})
  set(stand_ins "")
  set(system "")
  foreach(m IN LISTS all)
    if(m IN_LIST skip)
      continue()
    endif()
    get_property(test_only GLOBAL PROPERTY CORVANE_MODULE_TEST_ONLY_${m})
    if(test_only)
      list(APPEND stand_ins ${m})
    else()
      list(APPEND system ${m})
    endif()
  endforeach()
  set(modules ${stand_ins} ${system})
  set(body "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")
  string(APPEND body "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n")
  foreach(m IN LISTS modules)
    get_property(test_only GLOBAL PROPERTY CORVANE_MODULE_TEST_ONLY_${m})
    if(test_only AND NOT with_test_modules)
      continue()
    endif()
    get_property(classes GLOBAL PROPERTY CORVANE_MODULE_CLASSES_${m})
    get_property(threading GLOBAL PROPERTY CORVANE_MODULE_THREADING_${m})
    string(APPEND body "  <file name=\"libs\\${m}.dll\">\n")
    foreach(c IN LISTS classes)
      string(REPLACE "|" ";" parts "${c}")
      list(GET parts 0 clsid)
      list(LENGTH parts n)
      set(attrs "clsid=\"${clsid}\"")
      if(n GREATER 1)
        list(GET parts 1 progid)
        if(progid)
          string(APPEND attrs " progid=\"${progid}\"")
        endif()
      endif()
      if(n GREATER 2)
        list(GET parts 2 text)
        string(APPEND attrs " description=\"${text}\"")
      endif()
      string(APPEND body "    <comClass ${attrs} threadingModel=\"${threading}\"/>\n")
    endforeach()
    string(APPEND body "  </file>\n")
  endforeach()
  string(APPEND body "</assembly>\n")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# Writes <program>.manifest for every program; test programs also get the test-only modules.
function(corvane_generate_manifests)
  get_property(programs GLOBAL PROPERTY CORVANE_PROGRAMS)
  get_property(test_programs GLOBAL PROPERTY CORVANE_TEST_PROGRAMS)
  _corvane_manifest_text(body FALSE)
  _corvane_manifest_text(test_body TRUE)
  # The deliverables (programs and modules that are neither tests nor benchmarks): the list that
  # scripts/run.sh checks, and the target `deliverables` that builds them alone.
  get_property(bench_programs GLOBAL PROPERTY CORVANE_BENCH_PROGRAMS)
  get_property(modules GLOBAL PROPERTY CORVANE_MODULES)
  set(deliverables "libCorvanePlatform.so\n")
  set(deliverable_targets CorvanePlatform)
  foreach(m IN LISTS modules)
    get_property(test_only GLOBAL PROPERTY CORVANE_MODULE_TEST_ONLY_${m})
    if(NOT test_only)
      string(APPEND deliverables "libs/${m}.so\n")
      list(APPEND deliverable_targets ${m})
    endif()
  endforeach()
  foreach(p IN LISTS programs)
    if(NOT p IN_LIST test_programs AND NOT p IN_LIST bench_programs)
      string(APPEND deliverables "${p}\n")
      list(APPEND deliverable_targets ${p})
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CORVANE_BIN_DIR}/deliverables.txt CONTENT "${deliverables}")
  add_custom_target(deliverables)
  add_dependencies(deliverables ${deliverable_targets})
  foreach(p IN LISTS programs)
    get_property(skip GLOBAL PROPERTY CORVANE_TEST_SKIP_${p})
    if(p IN_LIST test_programs AND skip)
      _corvane_manifest_text(own_body TRUE ${skip})
      file(GENERATE OUTPUT ${CORVANE_BIN_DIR}/${p}.manifest CONTENT "${own_body}")
    elseif(p IN_LIST test_programs)
      file(GENERATE OUTPUT ${CORVANE_BIN_DIR}/${p}.manifest CONTENT "${test_body}")
    else()
      file(GENERATE OUTPUT ${CORVANE_BIN_DIR}/${p}.manifest CONTENT "${body}")
    endif()
  endforeach()
endfunction()

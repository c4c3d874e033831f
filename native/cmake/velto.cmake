include(GoogleTest)

# Every platform library, for linking the application's library, tests and tools.
function(velto_platform_libraries out)
  set(${out} platform_runtime platform_log platform_net platform_dns platform_url platform_mdnsd platform_shell
    platform_store platform_single_instance platform_updater platform_http platform_opener platform_process PARENT_SCOPE)
endfunction()

# Instruments everything under VELTO_SANITIZE. velto_unit_tests builds every unit test binary.
macro(velto_sanitize)
  add_custom_target(velto_unit_tests)
  if(VELTO_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "VELTO_SANITIZE needs clang")
    endif()
    # clang 14 cannot compile coroutines with -fsanitize=function.
    add_compile_options(-fsanitize=${VELTO_SANITIZE} -fno-sanitize=function -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VELTO_SANITIZE})
    add_compile_definitions(VELTO_SANITIZED=1)
    if(VELTO_SANITIZE MATCHES "thread")
      set(VELTO_SANITIZER_PREFIX tsan)
    else()
      set(VELTO_SANITIZER_PREFIX asan)
    endif()
    set_property(GLOBAL PROPERTY VELTO_SANITIZER_PREFIX ${VELTO_SANITIZER_PREFIX})
  endif()
endmacro()

# velto_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest binary; each test case becomes a CTest test. Under the
# sanitizers the cases are named and labelled after them.
function(velto_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  add_dependencies(velto_unit_tests ${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${VELTO_NATIVE_DIR} ${VELTO_NATIVE_DIR}/src ${VELTO_NATIVE_DIR}/tests)
  velto_platform_libraries(platform_libs)
  target_link_libraries(${T_NAME} PRIVATE velto_finder_lib ${platform_libs} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  if(VELTO_SANITIZE)
    target_sources(${T_NAME} PRIVATE ${VELTO_NATIVE_DIR}/tests/support/sanitizer_options.cpp)
    target_compile_definitions(${T_NAME} PRIVATE
      VELTO_TSAN_SUPPRESSIONS="${VELTO_NATIVE_DIR}/tests/support/tsan.supp")
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX ${VELTO_SANITIZER_PREFIX}.
      PROPERTIES LABELS "${VELTO_SANITIZER_PREFIX}" TIMEOUT 300 FIXTURES_REQUIRED ${VELTO_SANITIZER_PREFIX}.fresh)
    set_property(GLOBAL APPEND PROPERTY VELTO_TEST_DIRS ${CMAKE_CURRENT_BINARY_DIR})
    return()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()

# Under VELTO_SANITIZE: one file that adds every test of this build, for the
# main build's CTest to include.
function(velto_write_sanitizer_tests)
  if(NOT VELTO_SANITIZE)
    return()
  endif()
  if(NOT CMAKE_GENERATOR STREQUAL "Ninja")
    message(FATAL_ERROR "The sanitizer builds use Ninja (scripts/build-sanitizers): their freshness check asks it")
  endif()
  get_property(dirs GLOBAL PROPERTY VELTO_TEST_DIRS)
  list(REMOVE_DUPLICATES dirs)
  # Checked first: a build older than its sources runs none of its tests.
  get_property(prefix GLOBAL PROPERTY VELTO_SANITIZER_PREFIX)
  set(fresh ${prefix}.fresh)
  set(content "add_test(${fresh} \"${CMAKE_COMMAND}\" -DNINJA=${CMAKE_MAKE_PROGRAM} -DBUILD_DIR=${CMAKE_BINARY_DIR} -P \"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sanitizer_fresh.cmake\")\n")
  string(APPEND content "set_tests_properties(${fresh} PROPERTIES LABELS ${prefix} FIXTURES_SETUP ${fresh} TIMEOUT 60)\n")
  foreach(dir ${dirs})
    get_property(files DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
    foreach(file ${files})
      string(APPEND content "include(\"${file}\")\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/velto_unit_tests.cmake "${content}")
endfunction()

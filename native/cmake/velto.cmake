include(GoogleTest)

# Every platform library, for linking the application's library, tests and tools.
function(velto_platform_libraries out)
  set(${out} platform_runtime platform_log platform_net platform_dns platform_url platform_mdnsd platform_shell
    platform_store platform_single_instance platform_updater platform_http platform_opener platform_process PARENT_SCOPE)
endfunction()

# velto_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest binary; each test case becomes a CTest test.
function(velto_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${VELTO_NATIVE_DIR} ${VELTO_NATIVE_DIR}/src ${VELTO_NATIVE_DIR}/tests)
  velto_platform_libraries(platform_libs)
  target_link_libraries(${T_NAME} PRIVATE velto_finder_lib ${platform_libs} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()

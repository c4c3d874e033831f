# cmake -DNINJA=... -DBUILD_DIR=... -P sanitizer_fresh.cmake
# Fails when the sanitizer build in BUILD_DIR would rebuild anything, so its
# tests never pass on binaries older than the sources they stand for.
#
# A dry run of build.ninja itself stops at its glob check, which is always
# due; a copy without that check lets Ninja judge every other input, the
# CMake files included.
file(READ ${BUILD_DIR}/build.ninja manifest)
string(REPLACE "RERUN_CMAKE ${BUILD_DIR}/CMakeFiles/cmake.verify_globs |" "RERUN_CMAKE |" manifest "${manifest}")
set(copy ${BUILD_DIR}/CMakeFiles/fresh-check.ninja)
file(WRITE ${copy} "${manifest}")
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -f ${copy} -n build.ninja velto_unit_tests
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE ${copy})
if(NOT status EQUAL 0 OR NOT out MATCHES "ninja: no work to do")
  get_filename_component(folder ${BUILD_DIR} NAME)
  message(FATAL_ERROR "${folder} is older than its sources; run scripts/build-sanitizers "
    "(scripts/test does) before running its tests.\n${out}${err}")
endif()

# Installs the build into a fresh prefix, then configures, builds and runs a small project that
# finds the library with find_package, as a user would. PROJECT_DIR and PROGRAM name another
# such project and its executable (default: tests/consumer/project and consumer).
if(NOT PROJECT_DIR)
  set(PROJECT_DIR ${SOURCE_DIR}/tests/consumer/project)
endif()
if(NOT PROGRAM)
  set(PROGRAM consumer)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "install failed")
endif()
set(flags "")
if(CXX_FLAGS)
  set(flags "-fsanitize=${CXX_FLAGS}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT_DIR}
  -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_FLAGS=${flags}
  RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building the consumer failed")
endif()
# A runtime folder of the program's own under the run's temporary folder, removed after: a
# service it published and killed leaves its socket and lock file, which would otherwise stay in
# the user's real runtime folder.
if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(runtime "$ENV{TMPDIR}/zq-${PROGRAM}-runtime")
else()
  set(runtime "/tmp/zq-${PROGRAM}-runtime")
endif()
file(REMOVE_RECURSE ${runtime})
set(ENV{BINDER_HOST_RUNTIME_DIR} ${runtime})
execute_process(COMMAND ${WORK_DIR}/build/${PROGRAM} RESULT_VARIABLE result)
file(REMOVE_RECURSE ${runtime})
if(result)
  message(FATAL_ERROR "${PROGRAM} failed: ${result}")
endif()

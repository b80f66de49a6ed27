# Installs both libraries and zqfactory (component "runtime"), and the headers with a package
# config (component "development"), so that another project can find_package(ZqFactoryInterface)
# and link ZqFactoryInterface::zqfactoryinterface.
include(CMakePackageConfigHelpers)

# The interface library's name does not start with "lib", so ldconfig never indexes it: it finds
# the platform library beside it through a RUNPATH relative to itself, wherever the prefix is,
# with no environment variable.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zq_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(zq_libdir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(zq_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(zq_bindir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
file(RELATIVE_PATH zq_lib_from_bin "${zq_bindir}" "${zq_libdir}")
# The tool is linked from archives and loads none of them: it has no RUNPATH, which would only
# send the loader through the library folder's subfolders for libc.
set_target_properties(zqfactoryinterface PROPERTIES INSTALL_RPATH "$ORIGIN")
# The build tree puts both libraries in one folder as the installation does, so that the same
# RUNPATH serves both and nothing is rewritten at install. A RUNPATH rewritten in place would have
# to be padded in the build tree, and its padding is an empty entry, which sends the loader to the
# current folder for every library.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND
   zq_lib_from_bin STREQUAL "../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(zqfactoryinterface binder_ndk PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(zqfactoryinterface PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()

install(TARGETS zqfactoryinterface binder_ndk
  EXPORT ZqFactoryInterfaceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(TARGETS binder_ndk_host EXPORT ZqFactoryInterfaceTargets)
install(TARGETS zqfactory RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/tools/zqfactory.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zqfactory
  COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/tools/zqfactory.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/zqfactory-scenario.5
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT runtime)
# The doc folder is the package's name, as Debian's policy has it (CMAKE_INSTALL_DOCDIR would be
# the CMake project's).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zqfactoryinterface COMPONENT runtime)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/platform/include/
  ${PROJECT_SOURCE_DIR}/platform/host/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZqFactoryInterface)
install(EXPORT ZqFactoryInterfaceTargets
  NAMESPACE ZqFactoryInterface::
  DESTINATION ${config_dir}
  COMPONENT development
)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/ZqFactoryInterfaceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZqFactoryInterfaceConfig.cmake
  INSTALL_DESTINATION ${config_dir}
)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/ZqFactoryInterfaceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
  ${PROJECT_BINARY_DIR}/ZqFactoryInterfaceConfig.cmake
  ${PROJECT_BINARY_DIR}/ZqFactoryInterfaceConfigVersion.cmake
  DESTINATION ${config_dir}
  COMPONENT development
)

# Installs both libraries, their headers and a package config, so that another project can
# find_package(ZqFactoryInterface) and link ZqFactoryInterface::zqfactoryinterface.
include(CMakePackageConfigHelpers)

install(TARGETS zqfactoryinterface binder_ndk binder_ndk_host
  EXPORT ZqFactoryInterfaceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/host/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZqFactoryInterface)
install(EXPORT ZqFactoryInterfaceTargets
  NAMESPACE ZqFactoryInterface::
  DESTINATION ${config_dir}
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
)

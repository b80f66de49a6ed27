# Debian packages, one per install component: `cpack -G DEB` in the build folder writes
#   zqfactoryinterface_<version>_<arch>.deb      both shared libraries and zqfactory
#   zqfactoryinterface-dev_<version>_<arch>.deb  the headers and the CMake package
# which `apt-get install ./FILE.deb` installs with their Debian dependencies.
set(CPACK_PACKAGE_NAME "zqfactoryinterface")
set(CPACK_PACKAGE_VENDOR "Orvex")
set(CPACK_PACKAGE_CONTACT "Orvex factory software <factory-software@orvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "zqfactoryinterface")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "zqfactoryinterface-dev")
# The runtime's dependencies are read off its binaries; its own libraries are not in any
# package yet, so dpkg-shlibdeps is told where they are.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${PROJECT_BINARY_DIR}/platform" "${PROJECT_BINARY_DIR}/src")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zqfactoryinterface (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "The interface library vendor.orvex.hardware.zqfactoryinterface-V1-ndk.so, the host binder
platform libbinder_ndk.so, and zqfactory: a simulated factory service and a command line
that calls every method.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Headers of IZqFactoryInterface and of the host binder NDK, and the CMake package for
find_package(ZqFactoryInterface).")
include(CPack)

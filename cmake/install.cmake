# Installation: the library with its SONAME and development links, the public
# headers, a pkg-config file, a CMake package exporting veltra::veltra, and the
# README and licence. Paths follow GNUInstallDirs, so a build for prefix /usr
# on Debian lands in the multiarch libdir. Components split the files the way
# a runtime and a -dev package would.
include(CMakePackageConfigHelpers)

set(VELTRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veltra)

install(TARGETS veltra EXPORT veltraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT Runtime
                NAMELINK_COMPONENT Development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/veltra
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${VELTRA_GENERATED_INCLUDE_DIR}/veltra/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/veltra
        COMPONENT Development)

# veltra.pc is written at install time, so that it names the prefix the files
# really go to (cmake --install --prefix) and not the configured one.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELTRA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VELTRA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELTRA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VELTRA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(VELTRA_PC_FILE ${PROJECT_BINARY_DIR}/veltra.pc)
install(CODE "
  set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
  set(PROJECT_DESCRIPTION [==[${PROJECT_DESCRIPTION}]==])
  set(VELTRA_PC_LIBDIR [==[${VELTRA_PC_LIBDIR}]==])
  set(VELTRA_PC_INCLUDEDIR [==[${VELTRA_PC_INCLUDEDIR}]==])
  configure_file([==[${CMAKE_CURRENT_LIST_DIR}/veltra.pc.in]==] [==[${VELTRA_PC_FILE}]==] @ONLY)
" COMPONENT Development)
install(FILES ${VELTRA_PC_FILE}
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

install(EXPORT veltraTargets
        NAMESPACE veltra::
        DESTINATION ${VELTRA_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/veltraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/veltraConfig.cmake
                              INSTALL_DESTINATION ${VELTRA_CMAKE_DIR})
# One SONAME per major version: any 1.x satisfies find_package(veltra 1.y).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/veltraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/veltraConfig.cmake
              ${PROJECT_BINARY_DIR}/veltraConfigVersion.cmake
        DESTINATION ${VELTRA_CMAKE_DIR}
        COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT Runtime)
# The reference beside the README: reports, commands, the gateway and the
# JSON Schemas of what the tool and the gateway print.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT Runtime
        FILES_MATCHING
        PATTERN "*.md"
        PATTERN "*.json")

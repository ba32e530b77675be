# What `cmake --install` gives an application: libRemuxo.so, the public headers, a CMake package with the imported
# target Remuxo::Remuxo, and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(REMUXO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Remuxo)

install(TARGETS Remuxo EXPORT RemuxoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Remuxo/Include/Remuxo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The object face's headers stand on these two, which use the standard library only.
install(FILES ${PROJECT_SOURCE_DIR}/platform/Include/platform/Component.h
              ${PROJECT_SOURCE_DIR}/platform/Include/platform/Packet.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform)

install(EXPORT RemuxoTargets NAMESPACE Remuxo:: DESTINATION ${REMUXO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/RemuxoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/RemuxoConfig.cmake INSTALL_DESTINATION ${REMUXO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RemuxoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RemuxoConfig.cmake ${PROJECT_BINARY_DIR}/RemuxoConfigVersion.cmake
        DESTINATION ${REMUXO_CMAKE_DIR})

# The prefix is found from the file's own place, so that an install moved or made with --prefix still fits.
file(RELATIVE_PATH REMUXO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" REMUXO_PC_TO_PREFIX "${REMUXO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/remuxo.pc.in ${PROJECT_BINARY_DIR}/remuxo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/remuxo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

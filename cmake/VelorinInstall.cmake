# Install rules of the library for other programs, in the components Debian packages split:
# runtime (libvelorin.so.1.0.0 and its soname link), development (the header as
# <velorin/velorin.h>, the libvelorin.so link, velorin.pc and the CMake package Velorin::velorin).
install(TARGETS velorin_shared EXPORT VelorinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/libvelorin/velorin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velorin COMPONENT development)

# The package's only content is the imported target; its file is relocatable, so the exported
# targets serve as the config file itself.
set(VELORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velorin)
install(EXPORT VelorinTargets NAMESPACE Velorin:: FILE VelorinConfig.cmake
        DESTINATION ${VELORIN_CMAKE_DIR} COMPONENT development)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelorinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelorinConfigVersion.cmake DESTINATION ${VELORIN_CMAKE_DIR}
        COMPONENT development)

# velorin.pc names its folders from its own place (pkg-config's ${pcfiledir}), so an unpacked
# or moved tree works as installed.
set(VELORIN_PC_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
foreach(dir INCLUDEDIR LIBDIR)
    file(RELATIVE_PATH relative ${VELORIN_PC_DIR} ${CMAKE_INSTALL_FULL_${dir}})
    string(REGEX REPLACE "/$" "" relative "${relative}")
    set(VELORIN_PC_${dir} "\${pcfiledir}/${relative}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velorin.pc.in ${PROJECT_BINARY_DIR}/velorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

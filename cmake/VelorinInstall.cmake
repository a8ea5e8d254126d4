# Install rules of the library for other programs: the header as <velorin/velorin.h>,
# libvelorin.so.1 with its development link, velorin.pc and the CMake package Velorin::velorin.
install(TARGETS velorin_shared EXPORT VelorinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libvelorin/velorin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velorin)

# The package's only content is the imported target; its file is relocatable, so the exported
# targets serve as the config file itself.
set(VELORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velorin)
install(EXPORT VelorinTargets NAMESPACE Velorin:: FILE VelorinConfig.cmake
        DESTINATION ${VELORIN_CMAKE_DIR})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelorinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelorinConfigVersion.cmake DESTINATION ${VELORIN_CMAKE_DIR})

# The prefix is known only when installing (cmake --install --prefix P), so velorin.pc is
# written then; its other fields are filled in now and @VELORIN_PREFIX@ is left for then.
set(VELORIN_PC_PREFIX "@VELORIN_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velorin.pc.in ${PROJECT_BINARY_DIR}/velorin.pc.in @ONLY)
install(CODE "
    get_filename_component(VELORIN_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    configure_file(\"${PROJECT_BINARY_DIR}/velorin.pc.in\" \"${PROJECT_BINARY_DIR}/velorin.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${PROJECT_BINARY_DIR}/velorin.pc\")")

# Debian packages of the install components (cpack -G DEB in the build tree), named as Debian
# names them: libvelorin1 (the runtime library), libvelorin-dev (header, link, velorin.pc, CMake
# package), python3-velorin (the module) and velorin (the programs with the bench's private
# libVelorin.so), and velorin-net (the learned library) where that is built. Every package carries
# the copyright file and the changelog Debian asks of it.
set(VELORIN_PACKAGES runtime development python)
if(VELORIN_BUILD_UI)
    list(APPEND VELORIN_PACKAGES programs)
endif()
# The learned library, where it is built, goes beside the bench's library (programs and the
# workbench take it by its path) in a package of its own; its dependencies come from its links.
if(TARGET velorin_net_library)
    install(TARGETS velorin_net_library LIBRARY DESTINATION ${VELORIN_PROGRAM_DIR} COMPONENT net)
    list(APPEND VELORIN_PACKAGES net)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvelorin${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelorin-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velorin)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME velorin)
set(CPACK_DEBIAN_NET_PACKAGE_NAME velorin-net)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_NET_PACKAGE_SECTION graphics)

set(runtime ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${runtime} (>= ${PROJECT_VERSION}), python3-numpy, python3:any")
# The module is the same on every architecture unless the library's folder names one.
if(NOT CMAKE_LIBRARY_ARCHITECTURE OR NOT CMAKE_INSTALL_LIBDIR MATCHES "${CMAKE_LIBRARY_ARCHITECTURE}")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
endif()
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, fonts-noto-cjk")

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "alpha matting library
Velorin's classical matting library: a C entry point that turns a trimap
into an alpha matte in place, and one that estimates the foreground colours
under a matte.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "alpha matting library - development files
The header velorin/velorin.h, the link libvelorin.so, the pkg-config file
velorin.pc and the CMake package Velorin (target Velorin::velorin).")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "alpha matting over NumPy arrays
The Python module velorin over the Velorin matting library: alpha_matting
and estimate_foreground on RGB images, uint8 or float.")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "alpha matting test bench, workbench and command-line tool
velorin marks a trimap on a photograph and shows the cut-out;
velorin-workbench is a window for real matting work with scores against
ground truth; velorin-matte mattes pictures and scores datasets from the
command line. The interface is in Simplified Chinese.")
set(CPACK_DEBIAN_NET_DESCRIPTION "learned alpha matting library for the Velorin programs
A matting library with the same entry points as Velorin's classical one, for
the workbench's and velorin-matte's --library option.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "the Velorin authors")
set(CPACK_PACKAGE_CONTACT "The Velorin authors <velorin@packages.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VELORIN_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The runtime library's loader cache is refreshed by dpkg's trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

# Each package's /usr/share/doc/PACKAGE: the licence in Debian's copyright format and the
# changelog, gzipped.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" licence_text "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(VELORIN_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REPLACE "\n" "\n " VELORIN_LICENCE_TEXT "${licence_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
# At configure time, so an install of some components needs no build of the rest.
find_program(VELORIN_GZIP gzip REQUIRED)
execute_process(COMMAND ${VELORIN_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS VELORIN_PACKAGES)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
                  ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component})
endforeach()

include(CPack)

# velorin_install_program(target): the program into PREFIX/lib/velorin, beside the private
# libVelorin.so it loads from its own folder, with a link PREFIX/bin/<target> to it; component
# programs.
set(VELORIN_PROGRAM_DIR lib/velorin)
function(velorin_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${VELORIN_PROGRAM_DIR} COMPONENT programs)
    install(CODE "
        set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
        file(MAKE_DIRECTORY \"\${bin}\")
        file(CREATE_LINK ../${VELORIN_PROGRAM_DIR}/${target} \"\${bin}/${target}\" SYMBOLIC)
        message(STATUS \"Installing: \${bin}/${target} -> ../${VELORIN_PROGRAM_DIR}/${target}\")"
        COMPONENT programs)
endfunction()

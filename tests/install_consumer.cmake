# Installs the build into a scratch prefix, then configures, builds and runs examples/ against
# the installed package through find_package(Tessela) and through pkg-config.
set(prefix ${BIN}/install-test/prefix)
file(REMOVE_RECURSE ${BIN}/install-test)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BIN} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC}/examples -B ${BIN}/install-test/build
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN}/install-test/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed")
endif()
execute_process(COMMAND ${BIN}/install-test/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(rc OR NOT out MATCHES "Tessela.CConn")
  message(FATAL_ERROR "the consumer did not run")
endif()
# The pkg-config file must give the installed headers and library.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs tessela RESULT_VARIABLE rc OUTPUT_VARIABLE pc)
if(rc OR NOT pc MATCHES "-ltessela" OR NOT pc MATCHES "include/tessela")
  message(FATAL_ERROR "pkg-config does not describe the installed library: ${pc}")
endif()

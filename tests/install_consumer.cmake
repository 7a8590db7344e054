# Installs the build into a scratch prefix, copies the installed tree to a second prefix, and
# there configures, builds and runs examples/ through find_package(Tessela) and through
# pkg-config: the package must work from wherever it lies.
set(scratch ${BIN}/install-test)
set(first ${scratch}/first)
set(prefix ${scratch}/moved)
file(REMOVE_RECURSE ${scratch})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BIN} --prefix ${first}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
file(COPY ${first}/ DESTINATION ${prefix})
file(REMOVE_RECURSE ${first})

# The fence: internal headers stay out.
foreach(internal host/event_log.h recordset/pool.h recordset/providers/provider.h core/text.h
                 capi/script_protocol.h)
  if(EXISTS ${prefix}/include/tessela/${internal})
    message(FATAL_ERROR "internal header installed: ${internal}")
  endif()
endforeach()

function(check_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${what}: ${out}${err}")
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(db ${scratch}/typed.db)
check_run("schema" ${prefix}/bin/tessela schema --db "Provider=SQLite\;Data Source=${db}")

# The installed tool holds the library's code itself and finds the SQLite module in the
# library folder: the SQLite ODBC driver's connection has the dialect functions.
if(NOT DEFINED ENV{ODBCSYSINI})
  set(ENV{ODBCSYSINI} ${SRC}/odbc)
endif()
check_run("tool through ODBC" ${prefix}/bin/tessela sql --create
  --db "Driver={SQLite3}\;Database=${scratch}/odbc.db\;" "SELECT SPACE(2) + 'x' AS s")
if(NOT out MATCHES "\n  x\n")
  message(FATAL_ERROR "the installed tool did not reach the dialect functions through ODBC")
endif()

# find_package
check_run("configure" ${CMAKE_COMMAND} -S ${SRC}/examples -B ${scratch}/build
  -DCMAKE_PREFIX_PATH=${prefix})
check_run("build" ${CMAKE_COMMAND} --build ${scratch}/build)
check_run("consumer (CMake)" ${scratch}/build/consumer)
if(NOT out MATCHES "Tessela.CConn IsWeb = ")
  message(FATAL_ERROR "the late-bound example did not run")
endif()
check_run("typed (CMake)" ${scratch}/build/typed ${db})
if(NOT out MATCHES "n = 42\nitem [0-9]+ = Parafuso\nTessela [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "the typed example did not run")
endif()

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
check_run("pkg-config" pkg-config --cflags --libs tessela)
separate_arguments(flags UNIX_COMMAND "${out}")
if(NOT out MATCHES "-I${prefix}/lib/pkgconfig/\\.\\./\\.\\./include ")
  message(FATAL_ERROR "pkg-config does not name the moved prefix: ${out}")
endif()
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
foreach(example consumer typed)
  check_run("c++ ${example}" c++ ${SRC}/examples/${example}.cpp ${flags} -o ${scratch}/${example}-pc)
endforeach()
check_run("consumer (pkg-config)" ${scratch}/consumer-pc)
check_run("typed (pkg-config)" ${scratch}/typed-pc ${db})
if(NOT out MATCHES "n = 42\nitem [0-9]+ = Parafuso")
  message(FATAL_ERROR "the typed example built with pkg-config did not run")
endif()

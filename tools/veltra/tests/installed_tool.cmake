# Installs this build into a staging prefix and runs the installed tool.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
foreach(path bin/veltra share/man/man1/veltra.1)
  if(NOT EXISTS ${STAGE}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# No LD_LIBRARY_PATH: the installed tool finds the library through its run
# path. EMULATOR runs a cross-built tool.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH VELTRA_KEY=11223344
          ${EMULATOR} ${STAGE}/bin/veltra encode device_control --addr 0x0123 --data 01
          --carrier android --format hex
  RESULT_VARIABLE status OUTPUT_VARIABLE packet ERROR_VARIABLE errors
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed veltra encode failed (${status}): ${errors}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH VELTRA_KEY=11223344
          ${EMULATOR} ${STAGE}/bin/veltra decode --company 0xFFF0 ${packet}
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT report STREQUAL [[{"type":5,"subType":2,"addr":291,"command":"01"}]])
  message(FATAL_ERROR "installed veltra decode gave (${status}) '${report}' ${errors}")
endif()
message(STATUS "installed veltra: ${packet} -> ${report}")

# Every subcommand the tool lists has its entry in the installed man page.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR}
                        ${STAGE}/bin/veltra --help
                OUTPUT_VARIABLE help RESULT_VARIABLE status)
string(REGEX REPLACE ".*\nSubcommands:\n" "" subcommands "${help}")
string(REGEX MATCHALL "\n  [a-z-]+" names "\n${subcommands}")
file(READ ${STAGE}/share/man/man1/veltra.1 man)
string(REGEX REPLACE ".*\n\\.SH COMMANDS\n" "" commands "${man}")
string(REGEX REPLACE "\n\\.SH .*" "" commands "${commands}")
set(missing "")
foreach(entry IN LISTS names)
  string(STRIP "${entry}" name)
  string(REPLACE "-" "\\\\-" escaped "${name}")
  if(NOT commands MATCHES "\n\\.BI? \"?${escaped}[ \"\n]")
    list(APPEND missing ${name})
  endif()
endforeach()
list(LENGTH names count)
if(count LESS 10 OR missing)
  message(FATAL_ERROR "the man page's COMMANDS lack: ${missing} (of ${count} subcommands)")
endif()

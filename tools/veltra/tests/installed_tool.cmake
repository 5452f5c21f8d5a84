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

# The library is found where the install put it, else in the build tree.
file(GLOB_RECURSE installed_library ${STAGE}/libveltra.so.*)
set(library_path ${LIBRARY_DIR})
foreach(library IN LISTS installed_library)
  get_filename_component(dir ${library} DIRECTORY)
  set(library_path ${dir})
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path} VELTRA_KEY=11223344
          ${STAGE}/bin/veltra encode device_control --addr 0x0123 --data 01
          --carrier android --format hex
  RESULT_VARIABLE status OUTPUT_VARIABLE packet ERROR_VARIABLE errors
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed veltra encode failed (${status}): ${errors}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path} VELTRA_KEY=11223344
          ${STAGE}/bin/veltra decode --company 0xFFF0 ${packet}
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT report STREQUAL [[{"type":5,"subType":2,"addr":291,"command":"01"}]])
  message(FATAL_ERROR "installed veltra decode gave (${status}) '${report}' ${errors}")
endif()
message(STATUS "installed veltra: ${packet} -> ${report}")

# Fails when docs/commands.md is not what the catalogue and the payload
# layout table generate. EMULATOR runs a cross-built generator.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${CATALOGUE} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "veltra_commands_doc failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${DOC} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${DOC} ${OUT})
  message(FATAL_ERROR "${DOC} is not what the catalogue generates; rebuild it with "
                      "`cmake --build --preset release --target veltra_commands_doc_update`")
endif()

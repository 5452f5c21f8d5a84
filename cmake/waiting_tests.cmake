# Suites on a real broker or air spend most of their time waiting for them and
# for timers, not on the CPU. Each is labelled "waiting", so that CI
# (scripts/ctest-pools) runs them all at once beside the rest rather than in
# the rest's slots.
include(${CMAKE_CURRENT_LIST_DIR}/target_graph.cmake)
set(VELTRA_WAITING_FIXTURES veltra_test_broker veltra_test_air)

# Called at the end of the folder that registered the suites, once their
# links are all known.
function(veltra_label_waiting_suites)
  foreach(suite IN LISTS ARGN)
    if(NOT TEST ${suite})
      continue()
    endif()
    veltra_links_any(${suite} "${VELTRA_WAITING_FIXTURES}" waits)
    if(waits)
      set_property(TEST ${suite} APPEND PROPERTY LABELS waiting)
    endif()
  endforeach()
endfunction()

# GoogleTest, parsed once per build instead of once per test file: much of a
# test file's compile time went there. At the end of the configuration every
# executable that links GoogleTest, in any folder, reuses the one header
# target below, so its flags are those of the executables (the same build,
# the same warnings).
set(VELTRA_GTEST_TARGETS GTest::gtest GTest::gtest_main GTest::GTest GTest::Main GTest::gmock
                         GTest::gmock_main)

include(${CMAKE_CURRENT_LIST_DIR}/target_graph.cmake)

function(veltra_precompile_test_headers)
  # g++'s flow-based warnings at -O2 and above (-Warray-bounds,
  # -Wstringop-overflow) follow inlining, which the header included first
  # changes: they gave false positives there, so those builds parse as before.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} " MATCHES " -O([2-9]|s|fast) ")
    return()
  endif()
  veltra_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(tests "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(type STREQUAL EXECUTABLE AND NOT own)
      veltra_links_any(${target} "${VELTRA_GTEST_TARGETS}" links)
      if(links)
        list(APPEND tests ${target})
      endif()
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()
  find_package(GTest REQUIRED)
  set(source ${PROJECT_BINARY_DIR}/veltra_test_headers.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(veltra_test_headers OBJECT ${source})
  target_link_libraries(veltra_test_headers PRIVATE GTest::gtest veltra_warnings)
  target_precompile_headers(veltra_test_headers PRIVATE <gtest/gtest.h>)
  foreach(target IN LISTS tests)
    target_precompile_headers(${target} REUSE_FROM veltra_test_headers)
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL veltra_precompile_test_headers)

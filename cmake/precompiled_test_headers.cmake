# GoogleTest and the standard headers the suites share, parsed once per build
# instead of once per test file: most of a test file's compile time was spent
# in them. Every test executable reuses the one header target below, so its
# flags must be those of the executables (the same build, the same warnings).
function(veltra_precompiled_test_headers target)
  if(NOT TARGET veltra_test_headers)
    set(source ${PROJECT_BINARY_DIR}/veltra_test_headers.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
    add_library(veltra_test_headers OBJECT ${source})
    target_link_libraries(veltra_test_headers PRIVATE GTest::gtest veltra_warnings)
    target_precompile_headers(veltra_test_headers PRIVATE
      <gtest/gtest.h> <algorithm> <array> <cstdlib> <cstring> <functional> <memory>
      <optional> <set> <sstream> <string> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM veltra_test_headers)
endfunction()

# veltra_add_test_suites(PREFIX <prefix> LINK <targets...>
#                        [DISCOVER [TEST_PREFIX <p>] [WHOLE <names...>]])
#
# Every *_test.cpp beside the calling CMakeLists.txt is one suite: an
# executable <prefix><name> linked with LINK, GoogleTest's main and the
# project's warnings, registered with CTest as one test, or with DISCOVER as
# one test per case named TEST_PREFIX<case> (but for the suites named in
# WHOLE, by file name without .cpp, which stay one test each). Under
# ThreadSanitizer, which brings its own allocator, suites that count
# allocations with one of theirs are left out. The
# suites' target names are left in VELTRA_SUITES of the caller.
# VELTRA_TEST_WHOLE_EXECUTABLES makes every suite one test, all its cases in
# one process, DISCOVER or not: under valgrind each process start costs about
# a second.
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/waiting_tests.cmake)
option(VELTRA_TEST_WHOLE_EXECUTABLES "Run each test executable as one test" OFF)

function(veltra_add_test_suites)
  cmake_parse_arguments(ARG "DISCOVER" "PREFIX;TEST_PREFIX" "LINK;WHOLE" ${ARGN})
  find_package(GTest REQUIRED)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(suites)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
      file(STRINGS ${source} own_allocator REGEX "operator new\\(|void \\*malloc\\(")
      if(own_allocator)
        continue()
      endif()
    endif()
    set(target ${ARG_PREFIX}${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main
                                            veltra_warnings)
    target_compile_definitions(${target} PRIVATE VELTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(ARG_DISCOVER AND NOT VELTRA_TEST_WHOLE_EXECUTABLES AND NOT name IN_LIST ARG_WHOLE)
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                           TEST_PREFIX "${ARG_TEST_PREFIX}")
    else()
      add_test(NAME ${target} COMMAND ${target})
    endif()
    list(APPEND suites ${target})
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL veltra_label_waiting_suites ${suites})")
  set(VELTRA_SUITES ${suites} PARENT_SCOPE)
endfunction()

# veltra_fuzz_target(NAME <name> SOURCES <files...> [LIBRARIES <targets...>]
#                    [NO_GENERATED_SEEDS])
#
# Registers one fuzz target, its sources holding LLVMFuzzerTestOneInput (and
# LLVMFuzzerInitialize if it needs one), for both uses:
#  - in the fuzz build, the libFuzzer binary fuzz_<name>, linked against the
#    instrumented library;
#  - in every build with tests, the CTest case fuzz_replay_<name>: the same
#    sources linked with fuzz/replay_main.cpp and the shared library, run over
#    the target's seeds and kept regressions, so its property checks run on
#    every test run.
# Inputs of the replay: the seeds the generator writes (<build>/fuzz/seeds/
# <name>, unless NO_GENERATED_SEEDS), fuzz/seeds/<name> and
# fuzz/regressions/<name> when they exist. A replay with no input fails.
# LIBRARIES are linked as given in both builds; veltra_tool_core is
# instrumented itself in the fuzz build.
set(VELTRA_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
set(VELTRA_FUZZ_SEED_DIR ${PROJECT_BINARY_DIR}/fuzz/seeds)

function(veltra_fuzz_target)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "NO_GENERATED_SEEDS" "NAME" "SOURCES;LIBRARIES")
  if(NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "veltra_fuzz_target: NAME and SOURCES are required")
  endif()

  if(VELTRA_BUILD_FUZZ)
    add_executable(fuzz_${ARG_NAME} ${ARG_SOURCES})
    target_compile_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${ARG_NAME} PRIVATE ${ARG_LIBRARIES} veltra_fuzzed veltra_test_support
                          veltra_catalogue veltra_warnings)
    # scripts/fuzz finds every target in one folder, wherever it was registered.
    set_target_properties(fuzz_${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY VELTRA_FUZZ_TARGETS ${ARG_NAME})
  endif()

  if(VELTRA_BUILD_TESTS)
    add_executable(fuzz_replay_${ARG_NAME} ${ARG_SOURCES} ${VELTRA_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_replay_${ARG_NAME} PRIVATE ${ARG_LIBRARIES} veltra veltra_test_support
                          veltra_catalogue veltra_warnings)
    set(inputs)
    if(NOT ARG_NO_GENERATED_SEEDS)
      list(APPEND inputs ${VELTRA_FUZZ_SEED_DIR}/${ARG_NAME})
    endif()
    foreach(kept IN ITEMS seeds regressions)
      if(IS_DIRECTORY ${VELTRA_FUZZ_DIR}/${kept}/${ARG_NAME})
        list(APPEND inputs ${VELTRA_FUZZ_DIR}/${kept}/${ARG_NAME})
      endif()
    endforeach()
    add_test(NAME fuzz_replay_${ARG_NAME} COMMAND fuzz_replay_${ARG_NAME} ${inputs})
    if(NOT ARG_NO_GENERATED_SEEDS)
      set_tests_properties(fuzz_replay_${ARG_NAME} PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
    endif()
  endif()
endfunction()

# A new folder under fuzz/seeds or fuzz/regressions joins its target's replay.
file(GLOB VELTRA_FUZZ_KEPT_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true
  ${VELTRA_FUZZ_DIR}/seeds/* ${VELTRA_FUZZ_DIR}/regressions/*)

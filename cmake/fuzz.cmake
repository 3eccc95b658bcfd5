# SPDX-License-Identifier: MIT
# Fuzz targets. Each target is one source file with LLVMFuzzerTestOneInput, a folder of
# committed regression inputs (regressions/, files named for what they show) and a script
# that writes a seed corpus at test time.
#
# In a tree configured with -DSQ_FUZZ=ON (clang only) each target becomes a libFuzzer
# binary <name>_fuzz, and a CTest test fuzz.<name> (label "fuzz") runs it for
# SQ_FUZZ_SECONDS over its seeds and regressions; scripts/fuzz runs them for longer.
# In every other native tree the same source is linked with a small replay main into
# <name>_replay, and fuzz_replay.<name> runs it over the regressions and the seeds, so the
# normal test command (with the sanitize tree's ASan and UBSan) replays every finding.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(SQ_FUZZ_SECONDS 35 CACHE STRING "Seconds that each fuzz.<name> test runs its target")
set(SQ_FUZZ_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tools/fuzz)

if(SQ_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SQ_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

# sq_fuzz_target(NAME SOURCES file... LIBS lib... [INCLUDES dir...] SEEDS script
#                [SEED_ARGS arg...])
function(sq_fuzz_target name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS;INCLUDES;SEED_ARGS" ${ARGN})
  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/${name}-seeds)
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/regressions)
  # A new fixture file makes the next build look again, so it is replayed at once.
  file(GLOB found CONFIGURE_DEPENDS ${regressions}/*)
  set(inputs ${seeds})
  if(found)
    list(APPEND inputs ${regressions})
  endif()

  add_test(NAME fuzz_seeds.${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS} ${seeds}
                   ${F_SEED_ARGS})
  set_tests_properties(fuzz_seeds.${name} PROPERTIES FIXTURES_SETUP fuzz_seeds_${name})

  if(SQ_FUZZ)
    add_executable(${name}_fuzz ${F_SOURCES})
    target_include_directories(${name}_fuzz PRIVATE ${SQ_FUZZ_SUPPORT_DIR} ${F_INCLUDES})
    target_link_libraries(${name}_fuzz PRIVATE ${F_LIBS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    # New inputs go to the first folder, inside the build tree; the others are only read.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz.${name}
             COMMAND ${name}_fuzz -max_total_time=${SQ_FUZZ_SECONDS} -timeout=10
                     -rss_limit_mb=2048 -print_final_stats=1 ${corpus} ${inputs})
    math(EXPR limit "${SQ_FUZZ_SECONDS} + 120")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${limit}
                         FIXTURES_REQUIRED fuzz_seeds_${name})
    set_property(GLOBAL APPEND PROPERTY SQ_FUZZ_TARGETS ${name})
  else()
    add_executable(${name}_replay ${F_SOURCES} ${SQ_FUZZ_SUPPORT_DIR}/replay_main.cpp)
    target_include_directories(${name}_replay PRIVATE ${SQ_FUZZ_SUPPORT_DIR} ${F_INCLUDES})
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${inputs})
    set_tests_properties(fuzz_replay.${name} PROPERTIES FIXTURES_REQUIRED fuzz_seeds_${name})
  endif()
endfunction()

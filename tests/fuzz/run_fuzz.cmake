# SPDX-License-Identifier: MIT
# Runs one libFuzzer target for a while; see CMakeLists.txt beside it.
#   cmake -DFUZZER=exe -DSEEDS=dir -DWORK=dir [-DDICT=file] -P run_fuzz.cmake
set(seconds 5)
if(DEFINED ENV{HAMON_FUZZ_SECONDS})
  set(seconds $ENV{HAMON_FUZZ_SECONDS})
endif()
if(NOT seconds MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "HAMON_FUZZ_SECONDS must be a whole number of seconds, not '${seconds}'")
endif()

file(MAKE_DIRECTORY ${WORK}/corpus)
set(options -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${WORK}/)
if(DICT)
  list(APPEND options -dict=${DICT})
endif()

# New inputs go to the first directory only: the seeds stay as they are.
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus ${SEEDS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${status}); the input is in ${WORK}/")
endif()

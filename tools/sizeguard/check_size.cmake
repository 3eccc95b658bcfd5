# SPDX-License-Identifier: MIT
# Fails when FILE is larger than LIMIT bytes. Run as
#   cmake -DFILE=<path> -DLIMIT=<bytes> -P check_size.cmake
if(NOT DEFINED FILE OR NOT DEFINED LIMIT)
  message(FATAL_ERROR "usage: cmake -DFILE=<path> -DLIMIT=<bytes> -P check_size.cmake")
endif()
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} does not exist")
endif()
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${FILE} is ${size} bytes, ${over} over its limit of ${LIMIT}")
endif()
message(STATUS "${FILE}: ${size} of ${LIMIT} bytes")

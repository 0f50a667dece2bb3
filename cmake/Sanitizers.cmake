# Sanitizer and fuzzing builds (clang++ only), each in a build directory of
# its own so that the normal build stays as it is.
#   LEDPHOTO_SANITIZE: every library, tool and test with AddressSanitizer
#     and UBSan; any undefined behaviour aborts the run.
#   LEDPHOTO_FUZZ: as LEDPHOTO_SANITIZE, with the libFuzzer coverage
#     instrumentation, and the fuzz targets of fuzz/.
# The flags go into CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS, not into
# target options, because the package test builds a client against these
# libraries with exactly those two variables.
option(LEDPHOTO_SANITIZE "Build with AddressSanitizer and UBSan (clang++)" OFF)
option(LEDPHOTO_FUZZ "Build the libFuzzer targets of fuzz/ (clang++; sanitized)" OFF)
if(LEDPHOTO_SANITIZE OR LEDPHOTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LEDPHOTO_SANITIZE and LEDPHOTO_FUZZ need clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  set(ledphoto_sanitizers address,undefined)
  if(LEDPHOTO_FUZZ)
    set(ledphoto_sanitizers fuzzer-no-link,${ledphoto_sanitizers})
  endif()
  string(APPEND CMAKE_CXX_FLAGS
         " -fsanitize=${ledphoto_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
endif()

# Applies KELO_SANITIZE to every target of the build, JUCE included, so that
# instrumented and uninstrumented code never mix.
if(KELO_SANITIZE)
  set(_kelo_san_flags "-fsanitize=${KELO_SANITIZE}" -fno-omit-frame-pointer -g)
  if(KELO_SANITIZE MATCHES "undefined")
    list(APPEND _kelo_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_kelo_san_flags})
  add_link_options("-fsanitize=${KELO_SANITIZE}")
endif()

# The fuzzing build: every library is instrumented for coverage (fuzzer-no-link)
# and checked by AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz
# executables add libFuzzer's main (tests/fuzz/CMakeLists.txt).
if(KELO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELO_FUZZ needs clang (configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(KELO_SANITIZE)
    message(FATAL_ERROR "KELO_FUZZ brings its own sanitizers: leave KELO_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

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

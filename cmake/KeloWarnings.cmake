# Warnings for the project's own targets (not for the compiled JUCE modules).
function(kelo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# JUCE from Debian's juce-modules-source-data, compiled once into two static
# libraries of our own: kelo_juce_core (core, events, data structures) and
# kelo_juce_gui (graphics, gui basics, gui extra). Every file that includes JUCE
# gets the same definitions through these targets' interface.
set(KELO_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "JUCE module sources")
if(NOT EXISTS "${KELO_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
  message(FATAL_ERROR "JUCE modules not found in ${KELO_JUCE_MODULES_DIR} (apt-get install juce-modules-source-data)")
endif()

# The JUCE version decides which patch set applies (cmake/juce-patches/MAJOR/).
file(STRINGS "${KELO_JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h" _kelo_juce_version_lines
     REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER)[ \t]")
foreach(_part MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
  set(_kelo_juce_${_part})
  foreach(_line ${_kelo_juce_version_lines})
    if(_line MATCHES "^#define JUCE_${_part}[ \t]+([0-9]+)")
      set(_kelo_juce_${_part} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(_kelo_juce_${_part} STREQUAL "")
    message(FATAL_ERROR "JUCE_${_part} not found in ${KELO_JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h")
  endif()
endforeach()
set(KELO_JUCE_VERSION "${_kelo_juce_MAJOR_VERSION}.${_kelo_juce_MINOR_VERSION}.${_kelo_juce_BUILDNUMBER}")
set(KELO_JUCE_VERSION_MAJOR "${_kelo_juce_MAJOR_VERSION}")
message(STATUS "JUCE ${KELO_JUCE_VERSION} (${KELO_JUCE_MODULES_DIR})")

pkg_check_modules(KELO_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(KELO_IMAGE_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
# JUCE 8 finds its fonts through fontconfig.
if(KELO_JUCE_VERSION_MAJOR GREATER_EQUAL 8)
  pkg_check_modules(KELO_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()

set(_kelo_juce_defs
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XCURSOR=1
  JUCE_USE_XSHM=1
  JUCE_USE_XRENDER=0
  JUCE_MODULE_AVAILABLE_juce_core=1
  JUCE_MODULE_AVAILABLE_juce_events=1
  JUCE_MODULE_AVAILABLE_juce_data_structures=1
  JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1
  JUCE_MODULE_AVAILABLE_juce_gui_extra=1
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)

# Our patches of JUCE files (cmake/juce-patches/MAJOR/*.patch, one set per JUCE
# major version, each ported to the version Debian ships; each says at its
# head what it changes and why, and names its file as b/MODULE/PATH): the idle
# program must not wake the CPU. A patched module is compiled from a copy of
# its MODULE.cpp in the build tree, next to the patched files (line ends made
# LF first); its other files are still found in KELO_JUCE_MODULES_DIR through
# -iquote, so only that one unit is compiled differently. A patch that no
# longer applies (another JUCE version) stops the configuration. The copies are
# made in a staging folder and replace the compiled ones only when they differ.
find_program(KELO_PATCH_PROGRAM patch REQUIRED)
set(KELO_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(_kelo_juce_stage "${CMAKE_BINARY_DIR}/juce-patched-stage")
set(_kelo_juce_patch_dir "${CMAKE_CURRENT_LIST_DIR}/juce-patches/${KELO_JUCE_VERSION_MAJOR}")
if(NOT IS_DIRECTORY "${_kelo_juce_patch_dir}")
  message(FATAL_ERROR "No JUCE patches for JUCE ${KELO_JUCE_VERSION} (${_kelo_juce_patch_dir} does not exist): "
                      "the program is patched for JUCE 7 and 8 only")
endif()
file(GLOB _kelo_juce_patches CONFIGURE_DEPENDS "${_kelo_juce_patch_dir}/*.patch")
list(SORT _kelo_juce_patches)
set(_kelo_juce_patched_modules)
set(_kelo_juce_patched_files)
file(REMOVE_RECURSE "${_kelo_juce_stage}")
foreach(patch_file ${_kelo_juce_patches})
  file(STRINGS "${patch_file}" _target REGEX "^[+][+][+] b/" LIMIT_COUNT 1)
  string(REGEX REPLACE "^[+][+][+] b/([^ \t]+).*" "\\1" _target "${_target}")
  string(REGEX REPLACE "/.*" "" _module "${_target}")
  if(NOT _target OR NOT EXISTS "${KELO_JUCE_MODULES_DIR}/${_target}")
    message(FATAL_ERROR "${patch_file}: no JUCE file to patch in JUCE ${KELO_JUCE_VERSION} (${_target})")
  endif()
  foreach(_file "${_target}" "${_module}/${_module}.cpp")
    if(NOT EXISTS "${_kelo_juce_stage}/${_file}")
      file(READ "${KELO_JUCE_MODULES_DIR}/${_file}" _text)
      string(REPLACE "\r\n" "\n" _text "${_text}")
      file(WRITE "${_kelo_juce_stage}/${_file}" "${_text}")
      list(APPEND _kelo_juce_patched_files "${_file}")
      list(APPEND _kelo_juce_patched_${_module} "${KELO_JUCE_PATCHED_DIR}/${_file}")
    endif()
  endforeach()
  execute_process(COMMAND "${KELO_PATCH_PROGRAM}" --batch --forward --silent -p1 -i "${patch_file}"
                  WORKING_DIRECTORY "${_kelo_juce_stage}" RESULT_VARIABLE _result OUTPUT_VARIABLE _output
                  ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${patch_file} does not apply to JUCE ${KELO_JUCE_VERSION} "
                        "(${KELO_JUCE_MODULES_DIR}/${_target}):\n${_output}")
  endif()
  list(APPEND _kelo_juce_patched_modules ${_module})
  file(MD5 "${patch_file}" _hash)
  string(APPEND _kelo_juce_patches_of_${_module} "${_hash}")
  message(STATUS "JUCE: ${_target} patched (${patch_file})")
endforeach()
foreach(_file ${_kelo_juce_patched_files})
  configure_file("${_kelo_juce_stage}/${_file}" "${KELO_JUCE_PATCHED_DIR}/${_file}" COPYONLY)
endforeach()

function(kelo_juce_library name)
  set(sources)
  foreach(module ${ARGN})
    if(module IN_LIST _kelo_juce_patched_modules)
      set(source "${KELO_JUCE_PATCHED_DIR}/${module}/${module}.cpp")
      # The patched files are named as dependencies and the patches' hash is
      # on the command line: the build's dependency list and a compiler cache
      # know only the files found the last time, and a new patch shadows one
      # that was found in KELO_JUCE_MODULES_DIR.
      string(MD5 _patches_hash "${_kelo_juce_patches_of_${module}}")
      set_source_files_properties("${source}" PROPERTIES
        COMPILE_OPTIONS "-iquote;${KELO_JUCE_MODULES_DIR}/${module};-DKELO_JUCE_PATCHES=${_patches_hash}"
        OBJECT_DEPENDS "${_kelo_juce_patched_${module}}")
    else()
      set(source "${KELO_JUCE_MODULES_DIR}/${module}/${module}.cpp")
    endif()
    list(APPEND sources "${source}")
    # A module's further units beside MODULE.cpp (JUCE 8: the compilation time,
    # HarfBuzz and SheenBidi), compiled as they are.
    file(GLOB _units "${KELO_JUCE_MODULES_DIR}/${module}/${module}_*.cpp" "${KELO_JUCE_MODULES_DIR}/${module}/${module}_*.c")
    list(SORT _units)
    list(APPEND sources ${_units})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} SYSTEM PUBLIC "${KELO_JUCE_MODULES_DIR}")
  target_compile_definitions(${name} PUBLIC ${_kelo_juce_defs})
  # JUCE's own sources are not ours to warn about.
  target_compile_options(${name} PRIVATE -w)
endfunction()

kelo_juce_library(kelo_juce_core juce_core juce_events juce_data_structures)
target_link_libraries(kelo_juce_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt PkgConfig::KELO_IMAGE_LIBS)

kelo_juce_library(kelo_juce_gui juce_graphics juce_gui_basics juce_gui_extra)
target_include_directories(kelo_juce_gui SYSTEM PRIVATE ${KELO_FREETYPE_INCLUDE_DIRS})
target_link_libraries(kelo_juce_gui PUBLIC kelo_juce_core PkgConfig::KELO_FREETYPE PkgConfig::KELO_IMAGE_LIBS)
if(KELO_JUCE_VERSION_MAJOR GREATER_EQUAL 8)
  target_link_libraries(kelo_juce_gui PUBLIC PkgConfig::KELO_FONTCONFIG)
endif()

# JUCE loads the X11 libraries with dlopen and unloads them at shut-down. libX11
# keeps its per-process caches (locale, resource database, input method) in its
# own globals, so once it is unloaded LeakSanitizer no longer sees those
# pointers and reports every cache block as a leak from "<unknown module>".
# Linking the libraries keeps them loaded until the process ends; JUCE still
# binds its symbols through dlopen. Only the AddressSanitizer builds need it.
if(KELO_SANITIZE MATCHES "address")
  find_package(X11 REQUIRED)
  target_link_libraries(kelo_juce_gui PUBLIC
    "-Wl,--push-state,--no-as-needed"
    X11::X11 X11::Xext X11::Xcursor X11::Xinerama X11::Xrandr
    "-Wl,--pop-state")
endif()

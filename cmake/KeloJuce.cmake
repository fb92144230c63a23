# JUCE from Debian's juce-modules-source-data, compiled once into two static
# libraries of our own: kelo_juce_core (core, events, data structures) and
# kelo_juce_gui (graphics, gui basics, gui extra). Every file that includes JUCE
# gets the same definitions through these targets' interface.
set(KELO_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "JUCE module sources")
if(NOT EXISTS "${KELO_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
  message(FATAL_ERROR "JUCE modules not found in ${KELO_JUCE_MODULES_DIR} (apt-get install juce-modules-source-data)")
endif()

pkg_check_modules(KELO_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(KELO_IMAGE_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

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

function(kelo_juce_library name)
  set(sources)
  foreach(module ${ARGN})
    list(APPEND sources "${KELO_JUCE_MODULES_DIR}/${module}/${module}.cpp")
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

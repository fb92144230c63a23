# Installation in the usual Linux layout and the Debian package (CPack):
#   cmake --install build/release --prefix /usr/local
#   (cd build/release && cpack)          -> kelo-tessarin_<version>_<arch>.deb
# The desktop files, icons, manual page and documentation live in
# program/desktop/. The manual page and the changelog are compressed at
# build time, as Debian expects them.
include(GNUInstallDirs)

set(_kelo_desktop_dir "${CMAKE_SOURCE_DIR}/program/desktop")
set(_kelo_app_id "org.kelo.Tessarin")
set(_kelo_gz_dir "${CMAKE_BINARY_DIR}/packaging")

find_program(KELO_GZIP gzip REQUIRED)
# -n leaves out the name and time stamp, so the compressed files are reproducible.
foreach(_name kelo-tessarin.1 changelog)
  add_custom_command(OUTPUT "${_kelo_gz_dir}/${_name}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_kelo_gz_dir}"
    COMMAND ${KELO_GZIP} -9nc "${_kelo_desktop_dir}/${_name}" > "${_kelo_gz_dir}/${_name}.gz"
    DEPENDS "${_kelo_desktop_dir}/${_name}"
    VERBATIM)
endforeach()
add_custom_target(kelo_compressed_docs ALL
  DEPENDS "${_kelo_gz_dir}/kelo-tessarin.1.gz" "${_kelo_gz_dir}/changelog.gz")

install(TARGETS kelo-tessarin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${_kelo_desktop_dir}/${_kelo_app_id}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_kelo_desktop_dir}/${_kelo_app_id}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${_kelo_desktop_dir}/icons/kelo-tessarin.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES "${_kelo_desktop_dir}/icons/kelo-tessarin-${_size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps"
          RENAME kelo-tessarin.png)
endforeach()
install(FILES "${_kelo_gz_dir}/kelo-tessarin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# Debian looks for these under the package's name, not the project's.
install(FILES "${_kelo_desktop_dir}/copyright" "${_kelo_gz_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kelo-tessarin")

# --- Debian package -------------------------------------------------------------
set(KELO_PACKAGE_MAINTAINER "Kelo Tessarin developers <developers@kelo-tessarin.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelo-tessarin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KELO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool to inspect and test MIDI-CI devices")
# The summary is the synopsis line; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelo Tessarin is a desktop tool for MIDI Capability Inquiry (MIDI-CI), for
people who build and test MIDI 2.0 instruments and software. It sends
Discovery on a chosen MIDI input and output, lists every MIDI-CI device that
answers with its identity, shows and switches their profiles, fetches their
Property Exchange resources, and logs every MIDI-CI message as text and in
hexadecimal. At the same time it answers other devices as a Responder.
.
It works with ALSA sequencer and raw MIDI ports and follows USB MIDI devices
as they are plugged in and out.
.
The command kelo-ci does the same without a display, one command at a time,
with JSON output and exit codes for scripts and continuous integration.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries the program links are found by dpkg-shlibdeps; the X11 libraries
# are opened by the GUI framework with dlopen at run time, and it needs a font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, fonts-dejavu-core")
include(CPack)

# The real program in the kernel rig against a scripted MIDI-CI peer on the
# kernel's ALSA sequencer, under Xvfb (tests/vm/program/program_vm_test.sh,
# run inside the host's root file system by tools/vm/guest-chroot.sh). One
# CTest entry, "vm.program"; screenshots and logs go to
# <build>/tests/vm/program-artefacts. Included from tests/vm/CMakeLists.txt.
add_executable(kelo-ci-peer
  ${CMAKE_CURRENT_LIST_DIR}/ci_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq/TestSeqClient.cpp)
target_link_libraries(kelo-ci-peer PRIVATE PkgConfig::ALSA)
target_include_directories(kelo-ci-peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq)
kelo_warnings(kelo-ci-peer)

# Not in the ThreadSanitizer build: like the program's window tests on the host,
# its clicks are timed for the AddressSanitizer build, and the program runs
# several times slower again under ThreadSanitizer in the emulated guest.
if(TARGET kelo-tessarin AND TARGET x11-close-window AND NOT KELO_SANITIZE MATCHES "thread")
  # CI runs the "discover", "profiles_pe", "ports" (ports_case.sh: the port page with a USB
  # MIDI gadget plugged in, screenshot "vm-port-page") and "stress" cases ("stress": three
  # rounds of a flood of Discoveries from invented MUIDs with the window closed during it;
  # a close that takes too long fails with every thread's stack). One case by hand:
  #   tools/vm/run-in-vm.sh tools/vm/guest-chroot.sh -- tests/vm/program/program_vm_test.sh \
  #     PROGRAM PEER CLOSE_TOOL stress     (with KELO_VM_SHARE_ROOT=1 and the settings below)
  set(_kelo_program_artefacts ${CMAKE_CURRENT_BINARY_DIR}/program-artefacts)
  add_test(NAME vm.program
           COMMAND ${PROJECT_SOURCE_DIR}/tools/vm/run-in-vm.sh ${PROJECT_SOURCE_DIR}/tools/vm/guest-chroot.sh
                   -- ${CMAKE_CURRENT_LIST_DIR}/program_vm_test.sh $<TARGET_FILE:kelo-tessarin>
                   $<TARGET_FILE:kelo-ci-peer> $<TARGET_FILE:x11-close-window> discover profiles_pe ports stress)
  set_tests_properties(vm.program PROPERTIES
    LABELS vm
    TIMEOUT 900
    RESOURCE_LOCK vm
    ENVIRONMENT "KELO_VM_SHARE_ROOT=1;KELO_VM_OUTDIR=${_kelo_program_artefacts};KELO_VM_MEMORY=2G;KELO_VM_TIMEOUT=840")
endif()

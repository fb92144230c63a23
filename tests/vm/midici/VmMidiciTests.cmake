# A local MIDI 2.0 device on the kernel sequencer or a raw MIDI port (the USB
# MIDI gadget), talking to a peer that answers from the wire format; runs in
# the test VM (tools/vm/run-in-vm.sh) as part of "vm.alsa". Included from
# tests/vm/CMakeLists.txt.
add_executable(vm_midici_tests
  ${CMAKE_CURRENT_LIST_DIR}/MIDI2DeviceAlsaSeqVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIDI2TranslationAlsaSeqVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIDICIProfileAlsaSeqVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIDI2ProxyCommandVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyExchangeAlsaSeqVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyExchangeRawVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq/TestSeqClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../UsbMidiGadget.cpp)
target_link_libraries(vm_midici_tests PRIVATE kelo_midici kelo_midi_alsa_raw kelo_midi_alsa_seq kelo_midi_hotplug GTest::gtest
                                              GTest::gtest_main)
target_include_directories(vm_midici_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq
                                                   ${CMAKE_CURRENT_LIST_DIR}/../../midici)
kelo_warnings(vm_midici_tests)
list(APPEND KELO_VM_TEST_BINARIES vm_midici_tests)

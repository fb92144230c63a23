# The raw MIDI backend's tests against the real kernel (virmidi, the USB MIDI
# gadget); they run in the test VM (tools/vm/run-in-vm.sh) as part of "vm.alsa".
# The write loop's pipe tests run here too, next to the devices they stand for,
# and a MIDI thru route from the gadget's raw input to a sequencer port.
# Included from tests/vm/CMakeLists.txt.
add_executable(vm_alsa_raw_tests
  ${CMAKE_CURRENT_LIST_DIR}/AlsaRawBackendVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIDIRouterVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq/TestSeqClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../UsbMidiGadget.cpp
  ${PROJECT_SOURCE_DIR}/tests/midi_alsa/AlsaRawWriterTest.cpp)
target_link_libraries(vm_alsa_raw_tests PRIVATE kelo_midi_alsa_raw kelo_midi_alsa_seq kelo_midi_hotplug
                      GTest::gtest GTest::gtest_main)
target_include_directories(vm_alsa_raw_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..
                           ${CMAKE_CURRENT_LIST_DIR}/../alsa_seq)
kelo_warnings(vm_alsa_raw_tests)
list(APPEND KELO_VM_TEST_BINARIES vm_alsa_raw_tests)

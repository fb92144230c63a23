# The sequencer backend's tests against the real kernel; they run in the test VM
# (tools/vm/run-in-vm.sh) as part of "vm.alsa". Included from tests/vm/CMakeLists.txt.
add_executable(vm_alsa_seq_tests
  ${CMAKE_CURRENT_LIST_DIR}/AlsaSeqBackendVmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestSeqClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../UsbMidiGadget.cpp)
target_link_libraries(vm_alsa_seq_tests PRIVATE kelo_midi_alsa_seq kelo_midi_hotplug GTest::gtest GTest::gtest_main)
target_include_directories(vm_alsa_seq_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
kelo_warnings(vm_alsa_seq_tests)
list(APPEND KELO_VM_TEST_BINARIES vm_alsa_seq_tests)

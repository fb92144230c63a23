# kelo-ci in the kernel rig: the tool against its own Responder on the kernel's
# sequencer and through virmidi, and against the scripted peer kelo-ci-peer
# (tests/vm/program). One CTest entry, "vm.cli"; its JSON documents are checked
# against cli/kelo-ci.schema.json, the benchmark figures go to
# <build>/tests/vm/cli-artefacts/cli-bench.txt. Included from tests/vm/CMakeLists.txt
# after the program tests (which define kelo-ci-peer).
if(TARGET kelo-ci AND TARGET kelo-ci-peer AND NOT KELO_SANITIZE MATCHES "thread")
  # The benchmark compares with the window program where it is built.
  set(_kelo_cli_program -)
  if(TARGET kelo-tessarin)
    set(_kelo_cli_program $<TARGET_FILE:kelo-tessarin>)
  endif()
  add_test(NAME vm.cli
           COMMAND ${PROJECT_SOURCE_DIR}/tools/vm/run-in-vm.sh ${PROJECT_SOURCE_DIR}/tools/vm/guest-chroot.sh
                   -- ${CMAKE_CURRENT_LIST_DIR}/cli_vm_test.sh $<TARGET_FILE:kelo-ci> $<TARGET_FILE:kelo-ci-peer>
                   ${PROJECT_SOURCE_DIR}/cli/kelo-ci.schema.json ${_kelo_cli_program})
  set_tests_properties(vm.cli PROPERTIES
    LABELS vm
    TIMEOUT 900
    RESOURCE_LOCK vm
    ENVIRONMENT "KELO_VM_SHARE_ROOT=1;KELO_VM_OUTDIR=${CMAKE_CURRENT_BINARY_DIR}/cli-artefacts;KELO_VM_MEMORY=2G;KELO_VM_TIMEOUT=840")
endif()

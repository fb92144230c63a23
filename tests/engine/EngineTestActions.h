// Action types for the engine tests, registered like any other type:
//   "TMid" + hex2 status byte   incoming, type 1: matches MIDI whose first byte is that status
//   "TTim" + hex2 timer number  incoming, type 4: matches that translator timer
//   "TRec" + level digit + counted label   outgoing: records (label, program time, thread)
//                                           and needs that event level to run on the delivering thread
// The recorder is process-wide; each test clears it first.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/TTransAction.h"
#include "support/WaitUntil.h"

namespace enginetest {

struct Record {
    std::string label;
    uint32_t time;
    std::thread::id thread;
};

class Recorder {
public:
    static Recorder& get();
    void clear();
    void add(const std::string& label);
    std::vector<std::string> labels();
    std::vector<Record> records();
    /** Blocks every "TRec" execution until opened (null: none). */
    void setGate(Gate* gate);
    EventCount count;
    EventCount entered;  // executions begun (before the gate)

private:
    std::mutex mutex;
    std::vector<Record> list;
    Gate* gate = nullptr;
};

/** Registers the three test types (once). */
void registerTestActions();

}  // namespace enginetest

/*
 * Provides a process-wide recorder and three test action types for the engine's action registry.
 * The match actions read two hex digits after their four-character code. They match incoming MIDI
 * by its first byte, or any other event by its code. The record action reads a level digit and a
 * counted label, and when run as outgoing it appends a record to the recorder. Recorder::add
 * counts entry before it waits on an optional gate and counts completion after appending, so a
 * test can hold executions in flight and see both counts.
 */
#include "EngineTestActions.h"

#include "foundation/core/KTime.h"

namespace enginetest {

using Kelo::KString;
using namespace Pk;

Recorder& Recorder::get()
{
    // The recorder is allocated once and never deleted, so calls from other threads late at
    // process exit never reach a destroyed object.
    static Recorder* recorder = new Recorder;
    return *recorder;
}

void Recorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    list.clear();
}

void Recorder::add(const std::string& label)
{
    // The gate pointer is copied under the lock but waited on outside it, so a held execution does
    // not keep the mutex and clear, labels and setGate stay callable meanwhile.
    Gate* g;
    {
        std::lock_guard<std::mutex> lock(mutex);
        g = gate;
    }
    // entered rises before any wait, so a test can see that an execution has begun while the gate
    // still holds it.
    entered.add();
    if (g)
        g->waitOpen(20000);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The time is taken after the gate opens, so a held record carries its release time, not
        // its arrival time.
        list.push_back({label, Kelo::nowMs(), std::this_thread::get_id()});
    }
    // count rises only once the record is in the list, so the record is already there when count
    // is seen to grow.
    count.add();
}

std::vector<std::string> Recorder::labels()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : list)
        out.push_back(r.label);
    return out;
}

std::vector<Record> Recorder::records()
{
    std::lock_guard<std::mutex> lock(mutex);
    return list;
}

void Recorder::setGate(Gate* g)
{
    std::lock_guard<std::mutex> lock(mutex);
    gate = g;
}

namespace {

class MatchAction : public TTransAction {
public:
    MatchAction(bool incoming, const char* code, int type) : TTransAction(incoming), code(code), type(type) {}
    KString describe() const override { return KString::formatted("%s %02X", code, value); }
    KString toText() const override { return KString(code) + actiontext::hex2(value); }
    int load(const KString& text, Kelo::ErrorMessageCallback* errors) override
    {
        // The two hex digits start at offset 4, right after the code; "TMid90" gives value 0x90
        // and consumes 6 characters, while any failure returns 0.
        if (!actiontext::readHex2(text, 4, value)) {
            if (errors)
                errors->errorMessage(0, "corrupt test action");
            return 0;
        }
        return 6;
    }
    bool matchIncoming(TRuntimeEvent& event) override
    {
        // An exact compare of the first byte: "TMid90" matches 90 3C 40 but not 91 3C 40; other
        // event types compare event.code instead.
        if (type == EventMidi)
            return event.length > 0 && event.data[0] == value;
        return event.code == value;
    }
    int typeId() const override { return type; }
    int requiredLevel() const override { return 0; }
    int directionMask() const override { return MayBeIncoming; }

private:
    const char* code;
    int type;
    int value = 0;
};

class RecordAction : public TTransAction {
public:
    using TTransAction::TTransAction;
    KString describe() const override { return KString("record ") + label; }
    KString toText() const override { return KString::formatted("TRec%d", level) + actiontext::counted(label); }
    int load(const KString& text, Kelo::ErrorMessageCallback* errors) override
    {
        // The label count starts at offset 5, after "TRec" and the level digit; readCounted moves
        // pos past the label, and that end is returned as the number of characters consumed.
        int pos = 5;
        if (text.length() < 5 || !actiontext::readCounted(text, pos, label)) {
            if (errors)
                errors->errorMessage(0, "corrupt record action");
            return 0;
        }
        // The level digit is read as ASCII at offset 4, which the length check above makes sure
        // exists.
        level = text[4] - '0';
        return pos;
    }
    bool executeOutgoing(TRuntimeEvent& event) override
    {
        // Recording happens inside execution, so a gate set on the recorder holds this engine
        // thread.
        Recorder::get().add(label.c_str());
        logDone(event);
        return true;
    }
    int typeId() const override { return 9; }
    int requiredLevel() const override { return level; }
    int directionMask() const override { return MayBeOutgoing; }

private:
    KString label;
    int level = 0;
};

// Copies exactly four characters of the code, with no terminator, into a zeroed descriptor before
// registering it.
void add(const char* code, TTransAction* (*factory)(bool), int type, int mask)
{
    TActionDescriptor d{};
    d.size = sizeof(d);
    for (int i = 0; i < 4; ++i)
        d.code[i] = code[i];
    d.factory = factory;
    d.typeId = type;
    d.directionMask = mask;
    registerActionType(&d);
}

}  // namespace

void registerTestActions()
{
    // Each fixture calls this from SetUp; the flag makes later calls return, so each type is
    // registered once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    add("TMid", [](bool in) -> TTransAction* { return new MatchAction(in, "TMid", EventMidi); }, EventMidi,
        MayBeIncoming);
    add("TTim", [](bool in) -> TTransAction* { return new MatchAction(in, "TTim", EventTimer); }, EventTimer,
        MayBeIncoming);
    // Type id 9 here matches what RecordAction::typeId returns.
    add("TRec", [](bool in) -> TTransAction* { return new RecordAction(in); }, 9, MayBeOutgoing);
}

}  // namespace enginetest

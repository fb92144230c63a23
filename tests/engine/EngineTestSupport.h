// Shared pieces of the engine tests: project text written by hand in the file
// format, and an engine fixture on the test clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestActions.h"
#include "engine/TTransEngine.h"
#include "foundation/core/KTestClock.h"

namespace Kelo {
// Lets GoogleTest print KString values in failed expectations as quoted text.
inline void PrintTo(const KString& text, std::ostream* os)
{
    *os << '"' << text.c_str() << '"';
}
}  // namespace Kelo

namespace enginetest {

// One translator row; any empty field is left out of the written section.
struct Translator {
    std::string name, incoming, outgoing, options;
};

/** A "Preset.N" section. */
inline std::string preset(int n, const std::string& name, bool active, const std::vector<Translator>& translators,
                          const std::string& extra = "")
{
    // extra goes in verbatim after Active, so callers can add preset-level keys.
    std::string s = "[Preset." + std::to_string(n) + "]\nName=" + name + "\nActive=" + (active ? "1" : "0") + "\n" +
                    extra;
    // Keys carry the translator's index, e.g. the second translator's incoming is written as
    // "Incoming1="; a row with all fields empty writes nothing but still uses up its index.
    for (size_t i = 0; i < translators.size(); ++i) {
        const std::string k = std::to_string(i);
        const Translator& t = translators[i];
        if (!t.name.empty())
            s += "Name" + k + "=" + t.name + "\n";
        if (!t.incoming.empty())
            s += "Incoming" + k + "=" + t.incoming + "\n";
        if (!t.outgoing.empty())
            s += "Outgoing" + k + "=" + t.outgoing + "\n";
        if (!t.options.empty())
            s += "Options" + k + "=" + t.options + "\n";
    }
    // The trailing blank line separates this section from the next.
    return s + "\n";
}

inline std::string project(const std::string& presets, int version = 2)
{
    return "[Project]\nVersion=" + std::to_string(version) + "\n\n" + presets;
}

/** "TRec" outgoing text: level digit and counted label. */
inline std::string rec(const std::string& label, int level = 0)
{
    char count[8];
    // The label length as four uppercase hex digits, so rec("now", 3) gives "TRec30003now".
    std::snprintf(count, sizeof(count), "%04X", static_cast<unsigned>(label.size()));
    return "TRec" + std::to_string(level) + count + label;
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any gate left from an earlier test is dropped before the new engine exists.
        registerTestActions();
        Recorder::get().clear();
        Recorder::get().setGate(nullptr);
        engine.reset(new Pk::TTransEngine);
        // The error sink is set before any project is loaded, so load-time errors reach errors.
        engine->getContext().errorSink.store(&errors);
    }
    void TearDown() override
    {
        // Dropping the gate first means executions that start while the engine shuts down do not
        // wait on a gate owned by the test.
        Recorder::get().setGate(nullptr);
        engine.reset();
    }

    void load(const std::string& text, bool activate = true)
    {
        // Waiting for the dispatcher to go idle lets work posted during activation finish before
        // the test checks anything.
        engine->getHandler().loadText(text.c_str(), "test.pktp", &messages, false, activate);
        ASSERT_TRUE(engine->getDispatcher().waitIdle(5000));
    }
    /** Offers one MIDI message on the calling thread; returns the continue flag. */
    int midi(std::vector<uint8_t> bytes, int passOn = 1)
    {
        Pk::MidiPacket packet(bytes.data(), static_cast<int32_t>(bytes.size()));
        engine->processMessage(nullptr, packet, passOn);
        return passOn;
    }
    void settle() { ASSERT_TRUE(engine->getDispatcher().waitIdle(5000)); }

    Kelo::KTestClock clock;
    Pk::TMessageCollector messages;
    Pk::TMessageCollector errors;
    // Declared last, so the engine is destroyed before errors, which its context still points to.
    std::unique_ptr<Pk::TTransEngine> engine;
};

}  // namespace enginetest

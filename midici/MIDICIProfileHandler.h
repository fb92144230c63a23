// MIDICIProfileHandler: the Profile Configuration half of a local MIDI-CI
// device. For now it holds the handler switches of MIDICIHandlerBase, its
// enabled state and the Profiles bit of the device's categories byte; the
// profile messages themselves are not handled yet, so every profile message is
// declined and the dispatcher answers it with a NAK.
//
// Threads: enable and disable run on the thread that starts or stops the device
// (the message thread); handleCIMessage on the MIDI delivery thread; inquire on
// the MIDI delivery thread (auto-inquiry after Discovery).
#pragma once

#include <atomic>

#include "midici/MIDICIHandlerBase.h"

namespace Pk {

class MIDICIProfileHandler : public MIDICIHandlerBase {
public:
    MIDICIProfileHandler() = default;
    ~MIDICIProfileHandler() override;

    bool isEnabled() const override { return enabled.load(); }
    void enable() override;
    void disable() override;
    /** Declines every message: profile messages are not handled yet. */
    bool handleCIMessage(const MIDICIMessage& message) override;
    /** Profile inquiries are not sent yet; does nothing. */
    void inquire(MIDI2DeviceInfo* remote, bool isNew) override;
    void autoCategoryModeChanged() override { updateCategoryBit(); }
    void deviceChanged(MIDI2Device* previous) override { updateCategoryBit(); }

    /**
     * Recomputes the Profiles bit of the owning device's categories byte from
     * the automatic category mode: mode 1 follows the enabled state, mode 2
     * also needs a local profile (there are none yet).
     */
    void updateCategoryBit();

private:
    std::atomic<bool> enabled{false};
};

}  // namespace Pk

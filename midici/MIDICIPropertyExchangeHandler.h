// MIDICIPropertyExchangeHandler: the Property Exchange half of a local MIDI-CI
// device. For now it holds the handler switches of MIDICIHandlerBase, its
// enabled state and the Property Exchange bit of the device's categories byte,
// which it keeps current by listening to the device's own resources. The
// Property Exchange messages are not handled yet, so every one is declined and
// the dispatcher answers it with a NAK.
//
// Threads: enable and disable run on the thread that starts or stops the device
// (the message thread); handleCIMessage and inquire on the MIDI delivery
// thread; resourceListChanged on the thread that changed the resources.
#pragma once

#include <atomic>

#include "midici/MIDICIHandlerBase.h"
#include "midici/MIDICIPropertyExchangeData.h"

namespace Pk {

class MIDICIPropertyExchangeHandler : public MIDICIHandlerBase, public MIDICIPropertyExchangeData::Listener {
public:
    MIDICIPropertyExchangeHandler() = default;
    ~MIDICIPropertyExchangeHandler() override;

    bool isEnabled() const override { return enabled.load(); }
    /** Starts listening to the device's own resources and sets the category bit. */
    void enable() override;
    void disable() override;
    /** Declines every message: Property Exchange messages are not handled yet. */
    bool handleCIMessage(const MIDICIMessage& message) override;
    /** Capability inquiries are not sent yet; does nothing. */
    void inquire(MIDI2DeviceInfo* remote, bool isNew) override;
    void autoCategoryModeChanged() override { updateCategoryBit(); }
    void deviceChanged(MIDI2Device* previous) override;

    /** The own resources changed: "has data" of mode 2 may have changed. */
    void resourceListChanged(MIDICIPropertyExchangeData& data) override { updateCategoryBit(); }

    /**
     * Recomputes the Property Exchange bit of the owning device's categories
     * byte: mode 1 follows the enabled state, mode 2 also needs at least one
     * own resource.
     */
    void updateCategoryBit();

private:
    void listenTo(MIDI2Device* device, bool on);

    std::atomic<bool> enabled{false};
};

}  // namespace Pk

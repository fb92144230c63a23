// MIDICIHandlerBase: the common base of the two protocol handlers of a local
// MIDI-CI device (Profile Configuration and Property Exchange): the owning
// device, the switched-on and auto-inquire switches and the automatic category
// mode, with the operations the device calls on both.
//
// Threads: the switches are set on the message thread and read on the MIDI
// delivery thread and the "MIDI2" timer thread, so they are atomic.
// handleCIMessage runs on the MIDI delivery thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "midici/MUID.h"

namespace Pk {

class MIDI2Device;
class MIDI2DeviceInfo;
class MIDICIMessage;

class MIDICIHandlerBase {
public:
    /** How a handler keeps its bit of the device's categories byte. */
    enum AutoCategoryMode {
        AutoCategoryNone = 0,                   // never touches it
        AutoCategoryWhenStarted = 1,            // the bit follows the enabled state
        AutoCategoryWhenStartedAndHasData = 2   // enabled and at least one local profile or resource
    };

    MIDICIHandlerBase() = default;
    virtual ~MIDICIHandlerBase();
    MIDICIHandlerBase(const MIDICIHandlerBase&) = delete;
    MIDICIHandlerBase& operator=(const MIDICIHandlerBase&) = delete;

    virtual bool isEnabled() const = 0;
    /** Called when the device starts and the handler is switched on. */
    virtual void enable() {}
    /** Called when the device stops and the handler is switched on. */
    virtual void disable() {}
    /** Offers a received message (MIDI delivery thread); true when the handler consumed it. */
    virtual bool handleCIMessage(const MIDICIMessage& message) = 0;
    /** A MUID went away; wasOwn when it was the device's own. */
    virtual void muidInvalidated(muid_t muid, bool wasOwn) {}
    /** Inquires a remote device that Discovery found (isNew) or updated. */
    virtual void inquire(MIDI2DeviceInfo* remote, bool isNew) = 0;
    /** The automatic category mode changed. */
    virtual void autoCategoryModeChanged() {}
    /** The owning device changed from previous. */
    virtual void deviceChanged(MIDI2Device* previous) {}

    MIDI2Device* device() const { return owner.load(); }
    /** Stores the device; deviceChanged when it differs from the one before. */
    void setDevice(MIDI2Device* device);

    /** Initially on: the device enables the handler when it starts. */
    bool isSwitchedOn() const { return switchedOn.load(); }

    /** Initially off: inquire each remote device that Discovery finds or updates. */
    bool autoInquire() const { return autoInquireFlag.load(); }
    void setAutoInquire(bool on) { autoInquireFlag.store(on); }

    AutoCategoryMode autoCategoryMode() const { return static_cast<AutoCategoryMode>(categoryMode.load()); }
    /** Stores a different mode and calls autoCategoryModeChanged. */
    void setAutoCategoryMode(AutoCategoryMode mode);

private:
    std::atomic<MIDI2Device*> owner{nullptr};
    std::atomic<bool> switchedOn{true};
    std::atomic<bool> autoInquireFlag{false};
    std::atomic<int32_t> categoryMode{AutoCategoryNone};
};

}  // namespace Pk

// MidiDeviceBase: one port object of a backend, opened and closed any number of
// times. Created closed by its factory and owned by the MIDI manager's entry for
// the port (through a shared pointer, so a send or a delivery under way keeps it
// alive). Backends implement backendOpen/backendClose; everyone else calls the
// non-virtual open/close, which serialise on the port mutex and tell the
// factory's listener (the manager) what happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "midi/MidiDeviceDescriptor.h"

namespace Pk {

class MidiDeviceFactory;
class MidiInputBase;
class MidiOutputBase;

class MidiDeviceBase : public std::enable_shared_from_this<MidiDeviceBase> {
public:
    /** Takes ownership of descriptor (a clone made by the factory). */
    explicit MidiDeviceBase(MidiDeviceDescriptor* descriptor);
    virtual ~MidiDeviceBase();

    MidiDeviceBase(const MidiDeviceBase&) = delete;
    MidiDeviceBase& operator=(const MidiDeviceBase&) = delete;

    /**
     * Opens the port: 1 at once when it is open already; otherwise backendOpen under
     * the port mutex, then onOpened and the factory listener's deviceOpened.
     * errors (may be null) collects the backend's messages. Any thread.
     */
    int open(Kelo::KStringList* errors);
    /** Closes the port when it is open: backendClose under the port mutex, resetAfterClose, deviceClosed. */
    void close();
    bool isOpen() const { return openFlag.load() != 0; }

    /** Replaces the descriptor with a clone unless it is null or equal; then descriptorChanged(previous). */
    void setDescriptor(const MidiDeviceDescriptor* descriptor);
    /** The owned descriptor; read it on the thread that opens, closes and replaces it. */
    const MidiDeviceDescriptor* getDescriptor() const { return descriptor; }
    /** A copy of the display name, safe on any thread (backend threads use it in messages). */
    Kelo::KString getDisplayName() const;
    MidiDeviceFactory* getFactory() const;
    int32_t isInput() const { return inputFlag; }
    /** This port as an input or output object, null for the other kind (cheaper than dynamic_cast). */
    virtual MidiInputBase* asInput() { return nullptr; }
    virtual MidiOutputBase* asOutput() { return nullptr; }

    /** The manager's entry index, -1 until attached. */
    int32_t getIndex() const { return index.load(); }
    void setIndex(int32_t value) { index.store(value); }

    /**
     * Called by a backend when the port vanished while in use (read or write error,
     * device gone): closes the port and tells the factory listener's deviceLost.
     * Nothing happens when the port is not open. Any thread.
     */
    virtual void deviceLost();

protected:
    /** Backend open; append messages to errors (may be null). Non-zero on success. Port mutex held. */
    virtual int backendOpen(Kelo::KStringList* errors) = 0;
    /** Backend close. Port mutex held; openFlag is already 0. */
    virtual void backendClose() = 0;
    /** After a successful open, before the manager is told. */
    virtual void onOpened() {}
    /** After every close. */
    virtual void resetAfterClose() {}
    /** After setDescriptor replaced the descriptor; previous is destroyed afterwards. */
    virtual void descriptorChanged(const MidiDeviceDescriptor* previous) {}

    /** Backends may mark the port open themselves before their open has finished. */
    void markOpen() { openFlag.store(1); }

    Kelo::KMutex portMutex;

private:
    MidiDeviceDescriptor* descriptor;
    const int32_t inputFlag;
    std::atomic<int32_t> openFlag{0};
    std::atomic<int32_t> index{-1};
    std::atomic<MidiDeviceFactory*> factoryRef;  // descriptor->factory, readable on any thread
    mutable Kelo::KMutex nameMutex;  // guards displayNameCopy
    Kelo::KString displayNameCopy;
};

}  // namespace Pk

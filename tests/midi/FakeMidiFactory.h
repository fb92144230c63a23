// A test backend of the device layer's factory interface: it lists whatever
// ports a test puts in it, and its port objects let a test push bytes into an
// input (as a backend thread would) and capture or refuse what is sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiDeviceFactory.h"
#include "midi/MidiInputBase.h"
#include "midi/MidiOutputBase.h"

namespace PkTest {

// One port as the fake backend lists it: isInput decides which of the two enumerate calls shows
// it, and serial and interfaceId are handed to the descriptor as they stand.
struct FakePort {
    std::string name;
    bool isInput;
    std::string serial;
    std::string interfaceId;
};

class FakeMidiInput : public Pk::MidiInputBase {
public:
    using Pk::MidiInputBase::MidiInputBase;
    /** Bytes as a backend reads them; the caller's thread plays the backend thread. */
    int inject(const std::vector<uint8_t>& bytes)
    {
        // Runs the base class's process on the caller's thread, so a test thread stands in for the
        // backend's reader; the result of process is returned unchanged.
        return process(Pk::MidiPacket(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    // Atomic so a test can flip it while another thread opens the port; when set, backendOpen
    // returns 0 and, if an error list is given, adds one message to it.
    std::atomic<bool> failOpen{false};

protected:
    int backendOpen(Kelo::KStringList* errors) override
    {
        if (failOpen.load()) {
            if (errors)
                errors->add("fake input refused to open");
            return 0;
        }
        return 1;
    }
    void backendClose() override {}
};

class FakeMidiOutput : public Pk::MidiOutputBase {
public:
    using Pk::MidiOutputBase::MidiOutputBase;
    int send(const Pk::MidiPacket& packet) override
    {
        // Returns 0 and records nothing when the test set refuse or the port is not open;
        // otherwise the packet's bytes are copied as one message under the mutex and 1 is
        // returned.
        if (refuse.load() || !isOpen())
            return 0;
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace_back(packet.data, packet.data + packet.length);
        return 1;
    }
    // Returns a copy taken under the lock, so a test can read while another thread is still
    // sending.
    std::vector<std::vector<uint8_t>> sentMessages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::atomic<bool> refuse{false};

protected:
    int backendOpen(Kelo::KStringList* errors) override { return 1; }
    void backendClose() override {}

private:
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> sent;
};

class FakeMidiFactory : public Pk::MidiDeviceFactory {
public:
    // The default type code borrows typeAlsaSeq; the constructor accepts another code for a second
    // fake factory.
    static constexpr uint32_t fakeType = typeAlsaSeq;

    explicit FakeMidiFactory(uint32_t code = fakeType) : type(code) {}
    // removeFromManager is called here, before the port list and mutex are destroyed.
    ~FakeMidiFactory() override { removeFromManager(); }

    // The port list is replaced under portsMutex; markChanged runs only after the lock is
    // released, so portsMutex is never held while it runs.
    void setPorts(const std::vector<FakePort>& list)
    {
        {
            std::lock_guard<std::mutex> lock(portsMutex);
            ports = list;
        }
        markChanged();
    }
    void addPort(const FakePort& port)
    {
        {
            std::lock_guard<std::mutex> lock(portsMutex);
            ports.push_back(port);
        }
        markChanged();
    }
    // Only the first port that matches both name and direction is erased; markChanged is called
    // even when nothing matched.
    void removePort(const std::string& name, bool isInput)
    {
        {
            std::lock_guard<std::mutex> lock(portsMutex);
            for (size_t i = 0; i < ports.size(); ++i)
                if (ports[i].name == name && ports[i].isInput == isInput) {
                    ports.erase(ports.begin() + static_cast<long>(i));
                    break;
                }
        }
        markChanged();
    }

    // The list is cleared and refilled for one direction; each descriptor's index is the list size
    // when it is added. Example: ports Keys (in), Synth (out), Pads (in) give an input list of
    // Keys 0 and Pads 1.
    void enumerate(int isInput, Pk::MidiDescriptorList& list) override
    {
        list.clear();
        std::lock_guard<std::mutex> lock(portsMutex);
        for (const FakePort& p : ports)
            if (p.isInput == (isInput != 0))
                list.add(new Pk::MidiDeviceDescriptor(this, isInput, list.size(), p.name.c_str(), p.serial.c_str(),
                                                      p.interfaceId.c_str(), "", "", ""));
    }
    uint32_t getTypeCode() const override { return type; }
    Kelo::KString getTypeName(int isInput) const override { return isInput ? "Fake IN" : "Fake OUT"; }
    // A null descriptor gives null; otherwise the descriptor is cloned into the new port object,
    // and its direction picks the input or output class.
    Pk::MidiDeviceBase* createDevice(const Pk::MidiDeviceDescriptor* descriptor) override
    {
        if (!descriptor)
            return nullptr;
        if (descriptor->isInput)
            return new FakeMidiInput(descriptor->clone());
        return new FakeMidiOutput(descriptor->clone());
    }

private:
    const uint32_t type;
    std::mutex portsMutex;
    std::vector<FakePort> ports;
};

}  // namespace PkTest

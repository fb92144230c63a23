// Shared pieces of the device-layer tests: a listener that records messages, a
// capture of reported lines, and a fixture that gives each test a fresh MIDI
// manager and alias manager with a fake backend registered.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeMidiFactory.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "support/WaitUntil.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"

namespace PkTest {

using Bytes = std::vector<uint8_t>;

/** Records every message it is given; optionally stops the delivery. */
class RecordingListener : public Pk::MIDIMessageListener {
public:
    explicit RecordingListener(int priorityValue = 50, std::vector<std::string>* order = nullptr,
                               const char* tag = "")
        : priority(priorityValue), callOrder(order), name(tag)
    {
    }
    void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int& continueDelivery) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(packet.data, packet.data + packet.length);
            ports.push_back(port);
            if (callOrder)
                callOrder->push_back(name);
            if (stop)
                continueDelivery = 0;
        }
        arrivals.add();
    }
    int getPriority() const override { return priority; }

    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::vector<Pk::MIDIAlias*> receivedPorts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ports;
    }
    /** Counts every call, for waits on deliveries from other threads. */
    EventCount arrivals;
    bool stop = false;

private:
    int priority;
    std::vector<std::string>* callOrder;
    std::string name;
    std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<Pk::MIDIAlias*> ports;
};

/** Captures what is reported through the error-message registry. */
class ReportCapture : public Kelo::ErrorMessageCallback {
public:
    ReportCapture() { Kelo::ErrorMessageCallback::add(this); }
    ~ReportCapture() override { Kelo::ErrorMessageCallback::remove(this); }
    void errorMessage(int kind, const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(text.c_str());
    }
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

class TestRequester : public Pk::MIDIDeviceRequester {};

/** A fresh, started manager with one fake backend; everything is torn down after the test. */
class MidiManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        fake = std::make_unique<FakeMidiFactory>();
        manager = Pk::MidiManager::getInstance();
        aliases = Pk::MIDIAliasManager::getInstance();
        manager->addFactory(fake.get(), false);
    }
    void TearDown() override
    {
        requesters.clear();
        delete Pk::MidiManager::getInstance();
        fake.reset();
        delete Pk::MIDIAliasManager::getInstance();
        Kelo::setTraceSink(nullptr);
    }

    void start() { manager->setStopped(false, false); }
    void rescan() { manager->rescan(true, true); }

    Pk::MIDIAlias* alias(const char* name, int direction) { return aliases->find(name, direction, false); }
    /** Requests the alias's port with a new requester owned by the fixture. */
    TestRequester* request(Pk::MIDIAlias* a)
    {
        requesters.push_back(std::make_unique<TestRequester>());
        manager->addRequester(a, requesters.back().get());
        return requesters.back().get();
    }
    int index(const char* name, int isInput) { return manager->findPort(name, isInput); }
    FakeMidiInput* inputObject(const char* name)
    {
        int i = index(name, 1);
        return i < 0 ? nullptr : dynamic_cast<FakeMidiInput*>(deviceOf(i, 1));
    }
    FakeMidiOutput* outputObject(const char* name)
    {
        int i = index(name, 0);
        return i < 0 ? nullptr : dynamic_cast<FakeMidiOutput*>(deviceOf(i, 0));
    }
    Pk::MidiDeviceBase* deviceOf(int i, int isInput) { return manager->getDevice(i, isInput).get(); }

    std::unique_ptr<FakeMidiFactory> fake;
    Pk::MidiManager* manager = nullptr;
    Pk::MIDIAliasManager* aliases = nullptr;
    std::vector<std::unique_ptr<TestRequester>> requesters;
    ReportCapture reports;
};

}  // namespace PkTest

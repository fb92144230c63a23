// The raw MIDI backend against the real kernel (inside the test VM,
// tools/vm/run-in-vm.sh): virmidi and the USB MIDI gadget listed with their
// names and USB identity, data and a 16 KiB SysEx both ways through the
// gadget, unplugging an open port and plugging it in again, closing an input
// while its reader waits, and what the port page gets to list.
#include <gtest/gtest.h>
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <fstream>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSeqClient.h"
#include "UsbMidiGadget.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"
#include "midi/alsa_raw/AlsaMidiFactory.h"
#include "midi/alsa_raw/MidiInputAlsa.h"
#include "midi/alsa_raw/MidiOutputAlsa.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "tests/support/WaitUntil.h"

using namespace Pk;
using VmTest::Bytes;
using VmTest::hex;
using VmTest::sysExOfSize;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
constexpr int hotplugTimeoutMs = 20000;
const char* const gadgetProduct = "Kelo Raw Gadget";

bool waitFor(const std::function<bool()>& condition, int timeoutMs = eventTimeoutMs)
{
    return waitUntil(condition, timeoutMs);
}

/** Threads of this process whose name starts with prefix (the kernel keeps 15 characters of it). */
int threadsNamed(const std::string& prefix)
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            if (name.compare(0, prefix.size(), prefix) == 0)
                ++n;
        }
        closedir(dir);
    }
    return n;
}

int readerThreads()
{
    return threadsNamed("MIDI Input");
}

/** The number of the card whose name is name, or -1. */
int cardNamed(const std::string& name)
{
    int card = -1, found = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        char* cardName = nullptr;
        if (snd_card_get_name(card, &cardName) >= 0) {
            if (name == cardName)
                found = card;
            free(cardName);
        }
    }
    return found;
}

class Recorder : public MIDIMessageListener {
public:
    void processMessage(MIDIAlias*, const MidiPacket& packet, int&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(packet.data, packet.data + packet.length);
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }
    bool waitForCount(size_t n, int timeoutMs = eventTimeoutMs)
    {
        return waitFor([&] { return received().size() >= n; }, timeoutMs);
    }

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

class Requester : public MIDIDeviceRequester {};

/**
 * The far end of the gadget: the raw MIDI device of the gadget's own card
 * (f_midi). What it writes arrives at the host side's input port, what the
 * host side's output port sends can be read here.
 */
class GadgetEnd {
public:
    explicit GadgetEnd(const UsbMidiGadget& gadget)
    {
        const int card = snd_card_get_index(gadget.gadgetCardId().c_str());
        if (card < 0)
            return;
        const std::string name = "hw:" + std::to_string(card) + ",0,0";
        if (snd_rawmidi_open(&in, &out, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
            return;
        // Room for everything a test sends before it reads.
        snd_rawmidi_params_t* params;
        snd_rawmidi_params_alloca(&params);
        if (snd_rawmidi_params_current(in, params) >= 0 &&
            snd_rawmidi_params_set_buffer_size(in, params, 65536) >= 0)
            snd_rawmidi_params(in, params);
        // The kernel passes incoming bytes on only after the first read.
        uint8_t byte;
        (void)snd_rawmidi_read(in, &byte, 0);
    }
    ~GadgetEnd()
    {
        if (in)
            snd_rawmidi_close(in);
        if (out)
            snd_rawmidi_close(out);
    }
    bool isOpen() const { return in && out; }
    bool write(const Bytes& bytes)
    {
        size_t done = 0;
        const uint32_t start = Kelo::nowMs();
        while (done < bytes.size()) {
            const ssize_t n = snd_rawmidi_write(out, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n != -EAGAIN || Kelo::msSince(start) > eventTimeoutMs)
                return false;
            else
                Kelo::sleepMs(1);
        }
        return true;
    }
    /** Reads until count bytes came or nothing more arrives for the time-out. */
    Bytes read(size_t count, int timeoutMs = eventTimeoutMs)
    {
        Bytes got;
        uint8_t buffer[4096];
        uint32_t last = Kelo::nowMs();
        while (got.size() < count && Kelo::msSince(last) < timeoutMs) {
            const ssize_t n = snd_rawmidi_read(in, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                last = Kelo::nowMs();
            } else {
                Kelo::sleepMs(1);
            }
        }
        return got;
    }

private:
    snd_rawmidi_t* in = nullptr;
    snd_rawmidi_t* out = nullptr;
};

const MidiDeviceDescriptor* onCard(const MidiDescriptorList& list, int card)
{
    const std::string prefix = "hw:" + std::to_string(card) + ",";
    for (const MidiDeviceDescriptor* d : list)
        if (std::string(d->interfaceId.c_str()).compare(0, prefix.size(), prefix) == 0)
            return d;
    return nullptr;
}

/** The real backends (raw MIDI and sequencer) under a running MIDI manager, torn down after each test. */
class AlsaRawVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = AlsaMidiFactory::getInstance();
        AlsaSeqMidiFactory::getInstance()->setHideKernelClients(true);
    }
    void TearDown() override
    {
        requesters.clear();
        if (manager) {
            manager->removeIncomingListener(&recorder);
            manager->setStopped(true, true);
            delete manager;
            delete MIDIAliasManager::getInstance();
        }
    }
    void startManager()
    {
        manager = MidiManager::getInstance();
        manager->setLogDiscovery(false);
        manager->addIncomingListener(&recorder);
        manager->setStopped(false, false);
    }
    /** The present entry of the raw MIDI port whose interfaceId starts with "hw:card,"; -1 if never listed. */
    int entryOnCard(int card, int isInput, int timeoutMs = hotplugTimeoutMs)
    {
        const std::string prefix = "hw:" + std::to_string(card) + ",";
        int found = -1;
        waitFor(
            [&] {
                for (int i = 0; i < manager->getPortCount(isInput); ++i) {
                    std::unique_ptr<MidiDeviceDescriptor> d = manager->getPort(i, isInput);
                    if (d && std::string(d->interfaceId.c_str()).compare(0, prefix.size(), prefix) == 0 &&
                        manager->isPresent(i, isInput))
                        found = i;
                }
                return found >= 0;
            },
            timeoutMs);
        return found;
    }
    bool request(int index, int isInput)
    {
        requesters.push_back(std::make_unique<Requester>());
        manager->addRequester(manager->getOwnAlias(index, isInput), requesters.back().get());
        return waitFor([&] { return manager->isOpen(index, isInput); });
    }

    AlsaMidiFactory* factory = nullptr;
    MidiManager* manager = nullptr;
    Recorder recorder;
    std::vector<std::unique_ptr<Requester>> requesters;
};

}  // namespace

TEST_F(AlsaRawVm, VirmidiAndTheUsbGadgetAreListedWithNamesAndUsbIdentity)
{
    UsbMidiGadget gadget("kelo-raw", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs))
        << "the gadget's card did not appear";
    const int virmidi = cardNamed("VirMIDI");
    ASSERT_GE(virmidi, 0);

    MidiDescriptorList inputs, outputs;
    ASSERT_TRUE(waitFor([&] {
        factory->refreshNow();
        factory->getDevices(1, inputs);
        factory->getDevices(0, outputs);
        return onCard(inputs, host) && onCard(outputs, host);
    }));

    for (const MidiDescriptorList* list : {&inputs, &outputs}) {
        const MidiDeviceDescriptor* usb = onCard(*list, host);
        ASSERT_NE(usb, nullptr);
        EXPECT_STREQ(usb->name.c_str(), gadgetProduct);
        EXPECT_STREQ(usb->serial.c_str(), "kelo-raw") << "not the gadget's configfs serial number";
        EXPECT_STREQ(usb->manufacturer.c_str(), "Kelo Test");
        EXPECT_TRUE(usb->location.startsWith("USB ")) << usb->location.c_str();
        EXPECT_EQ(usb->factory, factory);
        const MidiDeviceDescriptor* virtualPort = onCard(*list, virmidi);
        ASSERT_NE(virtualPort, nullptr);
        EXPECT_TRUE(virtualPort->location.isEmpty());
        EXPECT_TRUE(virtualPort->manufacturer.isEmpty());
        EXPECT_TRUE(virtualPort->serial.isNotEmpty()) << "no serial made from the long name";
    }
}

TEST_F(AlsaRawVm, MessagesAndA16KiBSysExGoBothWaysThroughTheGadget)
{
    UsbMidiGadget gadget("kelo-data", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    startManager();
    const int in = entryOnCard(host, 1);
    const int out = entryOnCard(host, 0);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(request(in, 1));
    ASSERT_TRUE(request(out, 0));
    EXPECT_EQ(readerThreads(), 1);

    const Bytes note = {0x90, 0x3C, 0x64};
    const Bytes sysEx = sysExOfSize(16384);
    ASSERT_TRUE(far.write(note));
    ASSERT_TRUE(far.write(sysEx));
    ASSERT_TRUE(recorder.waitForCount(2));
    std::vector<Bytes> got = recorder.received();
    EXPECT_EQ(got[0], note) << hex(got[0]);
    EXPECT_EQ(got[1].size(), sysEx.size()) << hex(got[1]);
    EXPECT_TRUE(got[1] == sysEx) << "the SysEx arrived changed";

    MIDIAlias* output = manager->getOwnAlias(out, 0);
    Bytes expected;
    for (const Bytes& sent : {note, sysEx}) {
        EXPECT_EQ(manager->sendToAlias(output, MidiPacket(sent.data(), static_cast<int32_t>(sent.size()))), 1);
        expected.insert(expected.end(), sent.begin(), sent.end());
    }
    const Bytes arrived = far.read(expected.size());
    EXPECT_EQ(arrived.size(), expected.size());
    EXPECT_TRUE(arrived == expected) << "sent " << hex(expected) << " arrived " << hex(arrived);
}

TEST_F(AlsaRawVm, UnpluggedOpenPortGoesPendingAndIsReopenedUnderItsAliasWithNoThreadLeft)
{
    UsbMidiGadget gadget("kelo-plug", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    startManager();
    const int in = entryOnCard(host, 1);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(request(in, 1));
    MIDIAlias* alias = manager->getOwnAlias(in, 1);
    const Kelo::KString name = manager->getEntryName(in, 1);
    EXPECT_EQ(readerThreads(), 1);

    ASSERT_TRUE(gadget.unplug()) << gadget.lastError();
    EXPECT_TRUE(waitFor([&] { return manager->isPending(in, 1) && !manager->isOpen(in, 1); }, hotplugTimeoutMs))
        << "the unplugged port is not pending";
    EXPECT_TRUE(waitFor([&] { return readerThreads() == 0; })) << "the reader thread outlived its device";

    // No test-driven scan: the hot-plug notices bring the device back.
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    EXPECT_TRUE(waitFor([&] { return manager->isOpen(in, 1) && !manager->isPending(in, 1); }, hotplugTimeoutMs))
        << "the port was not reopened";
    EXPECT_EQ(manager->getOwnAlias(in, 1), alias);
    EXPECT_STREQ(manager->getEntryName(in, 1).c_str(), name.c_str());
    EXPECT_EQ(readerThreads(), 1);

    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    recorder.clear();
    const Bytes note = {0x80, 0x3C, 0x00};
    ASSERT_TRUE(far.write(note));
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.received()[0], note);
}

namespace {

/** Holds the reader in its first delivery until released: a listener that cannot keep up. */
class StuckListener : public MidiInputBase::DataListener {
public:
    void dataReceived(MidiInputBase*, const MidiPacket&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        released.wait(lock, [this] { return free; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        free = true;
        released.notify_all();
    }
    int callCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
    int calls = 0;
};

class Reports : public Kelo::ErrorMessageCallback {
public:
    Reports() { Kelo::ErrorMessageCallback::add(this); }
    ~Reports() override { Kelo::ErrorMessageCallback::remove(this); }
    void errorMessage(int, const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(text.c_str());
    }
    bool has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(AlsaRawVm, AnInputThatCannotKeepUpSaysThatItLostBytes)
{
    UsbMidiGadget gadget("kelo-flood", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    Reports reports;
    StuckListener stuck;
    const std::string address = "hw:" + std::to_string(host) + ",0,0";
    MidiDeviceDescriptor descriptor(factory, 1, 0, "Flooded", "", address.c_str(), "", "", "");
    std::shared_ptr<MidiDeviceBase> port(factory->createDevice(&descriptor));
    static_cast<MidiInputBase*>(port.get())->setListener(&stuck);
    ASSERT_EQ(port->open(nullptr), 1);

    ASSERT_TRUE(far.write({0x90, 0x3C, 0x64}));
    ASSERT_TRUE(waitFor([&] { return stuck.callCount() == 1; }));
    // Twice what the input buffer holds, while the reader is held.
    ASSERT_TRUE(far.write(sysExOfSize(2 * MidiInputAlsa::inputBufferSize)));
    Kelo::sleepMs(500);
    stuck.release();
    EXPECT_TRUE(waitFor([&] { return reports.has("MIDI INPUT 'Flooded': ") && reports.has("bytes lost"); }))
        << "the input lost data without a word";
    port->close();
}

TEST_F(AlsaRawVm, ClosingAnInputWhoseReaderWaitsEndsItWithoutSignals)
{
    const int virmidi = cardNamed("VirMIDI");
    ASSERT_GE(virmidi, 0);
    const std::string address = "hw:" + std::to_string(virmidi) + ",0,0";
    MidiDeviceDescriptor descriptor(factory, 1, 0, "Quiet", "", address.c_str(), "", "", "");
    std::shared_ptr<MidiDeviceBase> port(factory->createDevice(&descriptor));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Kelo::KStringList errors;
        ASSERT_EQ(port->open(&errors), 1) << (errors.size() ? errors[0].c_str() : "");
        ASSERT_TRUE(waitFor([] { return readerThreads() == 1; }));
        Kelo::sleepMs(50);  // let the reader reach its wait: nothing ever arrives here
        port->close();
        EXPECT_FALSE(port->isOpen());
        EXPECT_EQ(static_cast<MidiInputAlsa*>(port.get())->getThread(), nullptr) << "the reader was abandoned";
        EXPECT_TRUE(waitFor([] { return readerThreads() == 0; }));
    }
    struct sigaction action {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "a signal handler was installed";
}

TEST_F(AlsaRawVm, TheUsbGadgetIsOfferedOnceInEachDirection)
{
    UsbMidiGadget gadget("kelo-page", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    startManager();
    ASSERT_GE(entryOnCard(host, 1), 0);
    ASSERT_GE(entryOnCard(host, 0), 0);
    manager->rescan(true, true);

    // What the port page lists: the device aliases (one per port entry).
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    int gadgetIn = 0, gadgetOut = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* a = aliases->getAlias(i);
        if (!a || !a->isDeviceAlias())
            continue;
        if (a->getName().contains(gadgetProduct))
            ++(a->isInput() ? gadgetIn : gadgetOut);
    }
    EXPECT_EQ(gadgetIn, 1);
    EXPECT_EQ(gadgetOut, 1);
}

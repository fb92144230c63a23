// The sequencer backend against the real kernel sequencer (inside the test VM,
// tools/vm/run-in-vm.sh): listing with its filters, the program's own client,
// data both ways through the MIDI manager with SysEx delivered whole, ports that
// vanish and come back, USB devices plugged in and out, refused sends.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midi/alsa_seq/MidiOutputAlsaSeq.h"
#include "midi/hotplug/HotplugWatcher.h"
#include "tests/support/WaitUntil.h"

using namespace Pk;
using VmTest::Bytes;
using VmTest::hex;
using VmTest::sysExOfSize;
using VmTest::TestSeqClient;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
// Used for waits on udev, USB plugging and hot-plug discovery, which take longer than a single
// event.
constexpr int hotplugTimeoutMs = 20000;

// Shorthand for waitUntil with the event timeout as the default; the USB tests pass
// hotplugTimeoutMs explicitly.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = eventTimeoutMs)
{
    return waitUntil(condition, timeoutMs);
}

// Collects each packet the manager hands to its incoming listeners. Every access takes the mutex,
// so delivery and the test's reads may come from different threads.
class Recorder : public MIDIMessageListener {
public:
    void processMessage(MIDIAlias*, const MidiPacket& packet, int&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the bytes are kept, copied out of the packet, so nothing refers to the packet after
        // the call returns.
        messages.emplace_back(packet.data, packet.data + packet.length);
    }
    // Returns a copy taken under the lock, so the caller can index it while delivery goes on.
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
    // At least n, not exactly n; tests that need an exact count check received().size()
    // themselves.
    bool waitForCount(size_t n, int timeoutMs = eventTimeoutMs)
    {
        return waitFor([&] { return received().size() >= n; }, timeoutMs);
    }

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

// An empty requester. Registering one with addRequester makes the manager open that entry's port,
// and dropping it from requesters lets the port close again.
class Requester : public MIDIDeviceRequester {};

// Display names, which are what the listing filters and prefixes are checked against.
std::vector<std::string> namesOf(const MidiDescriptorList& list)
{
    std::vector<std::string> names;
    for (const MidiDeviceDescriptor* d : list)
        names.emplace_back(d->displayName().c_str());
    return names;
}

// First descriptor whose interfaceId equals the given "client:port" address, or nullptr when there
// is none.
const MidiDeviceDescriptor* byAddress(const MidiDescriptorList& list, const std::string& interfaceId)
{
    for (const MidiDeviceDescriptor* d : list)
        if (interfaceId == d->interfaceId.c_str())
            return d;
    return nullptr;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

/** The real backend with a peer client; the MIDI manager is made on demand and torn down after each test. */
class AlsaSeqVm : public ::testing::Test {
protected:
    // The factory singleton outlives the tests, so every test starts from the same settings:
    // kernel clients hidden and an empty kernel prefix.
    void SetUp() override
    {
        ASSERT_TRUE(peer.isOpen()) << "snd_seq_open: " << peer.error();
        factory = AlsaSeqMidiFactory::getInstance();
        factory->setHideKernelClients(true);
        factory->setKernelPrefix("");
    }
    void TearDown() override
    {
        // The requesters go first, while the manager they were added to still exists.
        requesters.clear();
        if (manager) {
            // The recorder is a member that outlives this call, but it must not be called by a
            // manager that is being torn down.
            manager->removeIncomingListener(&recorder);
            // As the program does: stopped (leaving the hot-plug watcher) before it goes.
            manager->setStopped(true, true);
            // Both singletons are deleted, so the next test's startManager gets a fresh manager
            // with no entries from this one.
            delete manager;
            delete MIDIAliasManager::getInstance();
        }
        // Undoes tests that showed kernel clients; the prefix is reset in SetUp instead.
        factory->setHideKernelClients(true);
    }

    // Tests that only query the factory never call this, and then TearDown has no manager to
    // delete.
    void startManager()
    {
        manager = MidiManager::getInstance();
        manager->setLogDiscovery(false);
        // The listener is added before the manager is started, so no message delivered right after
        // the start is lost.
        manager->addIncomingListener(&recorder);
        manager->setStopped(false, false);
    }
    /** The manager's entry of the port at interfaceId, after rescans until it is listed; -1 if never. */
    int entryAt(const std::string& interfaceId, int isInput)
    {
        // If several present entries match, found ends up as the last of them.
        int found = -1;
        // Each attempt rescans both directions first, so a port the peer has just created can show
        // up.
        waitFor([&] {
            manager->rescan(true, true);
            for (int i = 0; i < manager->getPortCount(isInput); ++i) {
                std::unique_ptr<MidiDeviceDescriptor> d = manager->getPort(i, isInput);
                if (d && interfaceId == d->interfaceId.c_str() && manager->isPresent(i, isInput))
                    found = i;
            }
            return found >= 0;
        });
        return found;
    }
    /** Requests an entry's port as a client would; true once it is open. */
    bool request(int index, int isInput)
    {
        requesters.push_back(std::make_unique<Requester>());
        // The requester stays owned by requesters; clearing that vector is what releases the port.
        manager->addRequester(manager->getOwnAlias(index, isInput), requesters.back().get());
        // False when the port is still not open after eventTimeoutMs.
        return waitFor([&] { return manager->isOpen(index, isInput); });
    }

    // Constructed before SetUp runs, so the peer's sequencer client is already open when SetUp
    // checks it. Members are destroyed in reverse order, leaving peer to close last, after
    // TearDown.
    TestSeqClient peer;
    AlsaSeqMidiFactory* factory = nullptr;
    MidiManager* manager = nullptr;
    Recorder recorder;
    std::vector<std::unique_ptr<Requester>> requesters;
};

}  // namespace

TEST_F(AlsaSeqVm, ListsOtherClientsMidiPortsAndHidesTheFilteredOnes)
{
    // Readable and writable, with subscription allowed both ways.
    const unsigned duplex = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                            SND_SEQ_PORT_CAP_SUBS_WRITE;
    const unsigned midi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    // Each port exercises one filter: a plain duplex MIDI port, one marked not for export, one
    // without the generic MIDI type, a write-only one, and one with a newline in its name.
    const int piano = peer.createPort("Piano Bluetooth", duplex, midi);
    const int hidden = peer.createPort("Hidden", duplex | SND_SEQ_PORT_CAP_NO_EXPORT, midi);
    const int audio = peer.createPort("Audio Only", duplex, SND_SEQ_PORT_TYPE_APPLICATION);
    const int sink = peer.createPort("Sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, midi);
    const int evil = peer.createPort("Evil\nName=1", duplex, midi);
    ASSERT_TRUE(piano >= 0 && hidden >= 0 && audio >= 0 && sink >= 0 && evil >= 0);

    // The listing is re-read now, so the five new ports are in it.
    factory->refreshNow();
    MidiDescriptorList inputs, outputs;
    factory->getDevices(1, inputs);
    factory->getDevices(0, outputs);
    const std::vector<std::string> in = namesOf(inputs), out = namesOf(outputs);

    const MidiDeviceDescriptor* pianoIn = byAddress(inputs, peer.address(piano));
    ASSERT_NE(pianoIn, nullptr);
    // The port is named "Piano Bluetooth", but the listed name is expected without the "
    // Bluetooth" suffix.
    EXPECT_STREQ(pianoIn->name.c_str(), "Piano");
    // The serial is the client and port numbers, each zero-padded to four digits: client 128 with
    // port 2 gives "01280002".
    EXPECT_STREQ(pianoIn->serial.c_str(), Kelo::KString::formatted("%04d%04d", peer.clientId(), piano).c_str());
    EXPECT_EQ(pianoIn->factory, factory);
    EXPECT_TRUE(has(out, "Piano"));
    EXPECT_TRUE(has(out, "Sink"));
    // A write-only port can take data but gives none, so it is expected only among the outputs.
    EXPECT_FALSE(has(in, "Sink")) << "an output-only port listed as input";
    // "Notifications" is the program's own port, checked below; like the filtered ports, it must
    // not be listed.
    for (const char* name : {"Hidden", "Audio Only", "Notifications"}) {
        EXPECT_FALSE(has(in, name)) << name;
        EXPECT_FALSE(has(out, name)) << name;
    }
    // A control byte in a name must not reach the settings file or the log.
    const MidiDeviceDescriptor* evilIn = byAddress(inputs, peer.address(evil));
    ASSERT_NE(evilIn, nullptr);
    // The newline is expected to be replaced by a space.
    EXPECT_STREQ(evilIn->name.c_str(), "Evil Name=1");
    // Kernel clients (Midi Through, virmidi) are hidden unless asked for.
    EXPECT_FALSE(has(in, "Midi Through Port-0"));
    // With kernel clients shown and a prefix set, kernel ports are listed with the prefix in front
    // of their name.
    factory->setHideKernelClients(false);
    factory->setKernelPrefix("K: ");
    factory->refreshNow();
    factory->getDevices(1, inputs);
    EXPECT_TRUE(has(namesOf(inputs), "K: Midi Through Port-0")) << ::testing::PrintToString(namesOf(inputs));

    // The program's own presence, as another client sees it.
    bool ownPortSeen = false;
    // Seen from the peer, the program's own sequencer client must have one port with this client
    // name and port name.
    for (const VmTest::SeqPortInfo& p : peer.listPorts())
        if (p.client == factory->getOwnClient()) {
            EXPECT_EQ(p.clientName, "Kelo Tessarin");
            EXPECT_EQ(p.portName, "Notifications");
            EXPECT_EQ(p.capability & 0xE3u, 0xE3u);
            ownPortSeen = true;
        }
    EXPECT_TRUE(ownPortSeen);
    EXPECT_TRUE(factory->isPolling());
    // These deletes are skipped when an assertion fails first, but the ports still go when the
    // peer's client is closed.
    for (int port : {piano, hidden, audio, sink, evil})
        peer.deletePort(port);
}

TEST_F(AlsaSeqVm, OpenPortsCarryMessagesAndWholeSysExBothWays)
{
    const int port = peer.createMidiPort("Kelo Peer IO");
    ASSERT_GE(port, 0);
    startManager();
    // A duplex port is listed twice, once as an input entry and once as an output entry, both at
    // the same address.
    const int in = entryAt(peer.address(port), 1);
    const int out = entryAt(peer.address(port), 0);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(request(in, 1));
    ASSERT_TRUE(request(out, 0));

    const Bytes note = {0x90, 0x3C, 0x64};
    // 4096 bytes, large enough to be split into several events on its way through the sequencer.
    const Bytes sysEx = sysExOfSize(4096);
    ASSERT_EQ(peer.send(port, note), 0);
    ASSERT_EQ(peer.send(port, sysEx), 0);
    // Messages are expected in sending order, so index 0 is the note and index 1 is the SysEx.
    ASSERT_TRUE(recorder.waitForCount(2));
    std::vector<Bytes> got = recorder.received();
    EXPECT_EQ(got[0], note) << hex(got[0]);
    // The size is checked on its own, so a SysEx delivered in pieces shows up as a short first
    // message.
    EXPECT_EQ(got[1].size(), sysEx.size()) << "SysEx not delivered in one piece: " << hex(got[1]);
    EXPECT_TRUE(got[1] == sysEx);

    MIDIAlias* output = manager->getOwnAlias(out, 0);
    for (const Bytes& sent : {note, sysEx}) {
        // sendToAlias reports 1 for a message it sent.
        EXPECT_EQ(manager->sendToAlias(output, MidiPacket(sent.data(), static_cast<int32_t>(sent.size()))), 1);
        const Bytes arrived = peer.receive(eventTimeoutMs);
        EXPECT_TRUE(arrived == sent) << "sent " << hex(sent) << " arrived " << hex(arrived);
    }

    // Closed: the subscription is gone, nothing more is delivered.
    requesters.clear();
    ASSERT_TRUE(waitFor([&] { return !manager->isOpen(in, 1) && !manager->isOpen(out, 0); }));
    recorder.clear();
    ASSERT_EQ(peer.send(port, note), 0);
    // The absence of a delivery cannot be waited for, so a fixed window gives any late message
    // time to arrive.
    Kelo::sleepMs(300);
    EXPECT_TRUE(recorder.received().empty());
    peer.deletePort(port);
}

TEST_F(AlsaSeqVm, LongSysExWrittenToVirmidiArrivesWholeThoughTheKernelSplitsIt)
{
    // The virmidi clients are kernel clients, so they must be shown for the manager to list them.
    factory->setHideKernelClients(false);
    int card = -1, virmidiCard = -1;
    // snd_card_next starts from -1 and sets the card to -1 after the last one.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        char* name = nullptr;
        if (snd_card_get_name(card, &name) >= 0) {
            if (std::string(name) == "VirMIDI")
                virmidiCard = card;
            // snd_card_get_name allocates the name, and the caller frees it.
            free(name);
        }
    }
    ASSERT_GE(virmidiCard, 0) << "no VirMIDI card";
    // virmidi makes one kernel client per raw MIDI device, in device order.
    std::string address;
    // The first port of the card belongs to raw MIDI device 0, the one opened below as hw:card,0.
    for (const VmTest::SeqPortInfo& p : peer.listPorts())
        if (p.card == virmidiCard && address.empty())
            address = std::to_string(p.client) + ":" + std::to_string(p.port);
    ASSERT_FALSE(address.empty());

    startManager();
    const int in = entryAt(address, 1);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(request(in, 1));

    snd_rawmidi_t* raw = nullptr;
    const std::string device = "hw:" + std::to_string(virmidiCard) + ",0";
    // Opened for output only and in blocking mode (mode 0). A write may still take fewer bytes
    // than asked, hence the loop.
    ASSERT_GE(snd_rawmidi_open(nullptr, &raw, device.c_str(), 0), 0) << device;
    for (size_t size : {size_t(4096), size_t(16384)}) {
        SCOPED_TRACE(size);
        recorder.clear();
        const Bytes sysEx = sysExOfSize(size);
        size_t done = 0;
        while (done < sysEx.size()) {
            const ssize_t n = snd_rawmidi_write(raw, sysEx.data() + done, sysEx.size() - done);
            ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
            done += static_cast<size_t>(n);
        }
        // Waits until the written bytes have left the device, so the wait below starts after they
        // are all sent.
        snd_rawmidi_drain(raw);
        ASSERT_TRUE(recorder.waitForCount(1));
        Kelo::sleepMs(100);  // any stray piece would show up now
        const std::vector<Bytes> got = recorder.received();
        // Exactly one message: the pieces the kernel made must have been joined back into one by
        // the backend.
        ASSERT_EQ(got.size(), 1u) << hex(got.back());
        EXPECT_EQ(got[0].size(), size) << hex(got[0]);
        EXPECT_TRUE(got[0] == sysEx);
    }
    snd_rawmidi_close(raw);
}

TEST_F(AlsaSeqVm, PortThatVanishesBecomesPendingAndIsReopenedWhenItComesBack)
{
    int port = peer.createMidiPort("Kelo Volatile");
    ASSERT_GE(port, 0);
    const std::string address = peer.address(port);
    startManager();
    const int in = entryAt(address, 1);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(request(in, 1));

    // The announcement alone must lead to the rescan: no test-driven scans from here on.
    ASSERT_EQ(peer.deletePort(port), 0);
    // The rescan marks the entry absent and then pending: wait for both.
    EXPECT_TRUE(waitFor([&] { return !manager->isPresent(in, 1) && manager->isPending(in, 1); }))
        << "vanished port not pending (present: " << manager->isPresent(in, 1) << ")";
    EXPECT_FALSE(manager->isOpen(in, 1));

    port = peer.createMidiPort("Kelo Volatile");
    ASSERT_GE(port, 0);
    // The reopen check below matches the entry by address, so it relies on the new port getting
    // the same number.
    ASSERT_EQ(peer.address(port), address) << "the sequencer gave the port another number";
    // The entry must be reopened, and its pending state cleared, without any rescan driven by the
    // test.
    EXPECT_TRUE(waitFor([&] { return manager->isOpen(in, 1) && !manager->isPending(in, 1); }))
        << "port not reopened";
    recorder.clear();
    const Bytes note = {0x80, 0x3C, 0x00};
    ASSERT_EQ(peer.send(port, note), 0);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.received()[0], note);
    peer.deletePort(port);
}

TEST_F(AlsaSeqVm, SendThatTheSequencerRefusesIsAFailure)
{
    const int port = peer.createMidiPort("Kelo Doomed");
    ASSERT_GE(port, 0);
    const std::string address = peer.address(port);
    // A descriptor built by hand for the peer's address, so the device is made without the
    // manager.
    MidiDeviceDescriptor descriptor(factory, 0, 0, "Kelo Doomed", "", address.c_str(), "", "", "");
    std::shared_ptr<MidiDeviceBase> device(factory->createDevice(&descriptor));
    // The cast relies on the factory having made an output device for this descriptor.
    auto* output = static_cast<MidiOutputAlsaSeq*>(device.get());
    // open reports 1 for a port it opened.
    ASSERT_EQ(device->open(nullptr), 1);
    const Bytes note = {0x90, 0x40, 0x7F};
    const MidiPacket packet(note.data(), 3);
    EXPECT_EQ(output->send(packet), 1);
    EXPECT_TRUE(peer.receive(eventTimeoutMs) == note);

    ASSERT_EQ(peer.deletePort(port), 0);
    // Once the port is gone, send must report 0 for a short message and for a 600-byte SysEx
    // alike.
    EXPECT_EQ(output->send(packet), 0) << "a send to a vanished port was reported as sent";
    const Bytes sysEx = sysExOfSize(600);
    EXPECT_EQ(output->send(MidiPacket(sysEx.data(), static_cast<int32_t>(sysEx.size()))), 0);
    device->close();
}

namespace {

class HotplugRecorder : public HotplugWatcher::Listener {
public:
    void hotplugEvent(int kind) override
    {
        if (kind == HotplugWatcher::allKinds)
            ++udevEvents;  // only udev triggers all kinds; the sequencer's announcements trigger MIDI
    }
    // Atomic because the watcher calls hotplugEvent while the test thread loads the count.
    std::atomic<int> udevEvents{0};
};

}  // namespace

TEST_F(AlsaSeqVm, UsbMidiDevicePluggedInIsListedAndUnpluggedIsGone)
{
    // A USB MIDI device's sequencer client is a kernel client, so kernel clients must be shown.
    factory->setHideKernelClients(false);
    startManager();
    HotplugRecorder hotplug;
    // The watcher is started by the running manager, not by the test.
    ASSERT_TRUE(HotplugWatcher::exists()) << "the running manager did not start the hot-plug watcher";
    HotplugWatcher::getInstance()->addListener(&hotplug);

    UsbMidiGadget gadget("kelo-seq", "Kelo Seq Gadget");
    // Index of the first input entry whose name starts with the product name and that is present;
    // -1 when there is none.
    auto presentEntry = [&]() {
        for (int i = 0; i < manager->getEntryCount(1); ++i)
            if (manager->getEntryName(i, 1).startsWith("Kelo Seq Gadget") && manager->isPresent(i, 1))
                return i;
        return -1;
    };
    ASSERT_EQ(presentEntry(), -1);

    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    // Waits for a udev event first, which keeps a missing udev event apart from a missing listing.
    EXPECT_TRUE(waitFor([&] { return hotplug.udevEvents.load() > 0; }, hotplugTimeoutMs)) << "no udev event";
    // No test-driven scan: the hot-plug events and announcements make the manager rescan.
    EXPECT_TRUE(waitFor([&] { return presentEntry() >= 0; }, hotplugTimeoutMs)) << "USB port not listed";

    // The count after plugging, so only an event that arrives after the unplug ends the wait
    // below.
    const int eventsBefore = hotplug.udevEvents.load();
    // The entry index is kept, because after the unplug the same entry is expected to be marked
    // absent.
    const int entry = presentEntry();
    ASSERT_TRUE(gadget.unplug()) << gadget.lastError();
    EXPECT_TRUE(waitFor([&] { return hotplug.udevEvents.load() > eventsBefore; }, hotplugTimeoutMs));
    EXPECT_TRUE(waitFor([&] { return !manager->isPresent(entry, 1); }, hotplugTimeoutMs)) << "USB port still listed";
    HotplugWatcher::getInstance()->removeListener(&hotplug);
}

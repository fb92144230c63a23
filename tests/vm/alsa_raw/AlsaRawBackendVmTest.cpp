// The raw MIDI backend against the real kernel (inside the test VM,
// tools/vm/run-in-vm.sh): virmidi and the USB MIDI gadget listed with their
// names and USB identity, data and a 16 KiB SysEx both ways through the
// gadget, unplugging an open port and plugging it in again (also under another
// card number), closing an input while its reader waits, and what the port page
// gets to list.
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
#include "VmManagerRun.h"
#include "UsbGadgetEnd.h"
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
using VmTest::cardNamed;
using VmTest::GadgetEnd;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
// Used for every wait that needs the kernel to act on a plug or unplug: the host-side card
// appearing or vanishing, a port being listed, going pending or reopening.
constexpr int hotplugTimeoutMs = 20000;
// Every test looks up the host-side card by this string through cardNamed. It is also the
// descriptor name the first test expects.
const char* const gadgetProduct = "Kelo Raw Gadget";

bool waitFor(const std::function<bool()>& condition, int timeoutMs = eventTimeoutMs)
{
    return waitUntil(condition, timeoutMs);
}

/** Threads of this process whose name starts with prefix (the kernel keeps 15 characters of it). */
int threadsNamed(const std::string& prefix)
{
    // Each task's comm file holds its name with a newline that getline drops. A thread that exits
    // between readdir and the read yields an empty name, which matches no non-empty prefix.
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
    // The tests take this count as the number of raw-MIDI input reader threads: 1 per open input,
    // 0 after close or unplug.
    return threadsNamed("MIDI Input");
}

class Recorder : public MIDIMessageListener {
public:
    // Guarded by the mutex because delivery may run on a thread other than the test's, which reads
    // through received().
    void processMessage(MIDIAlias*, const MidiPacket& packet, int&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(packet.data, packet.data + packet.length);
    }
    // Returns a copy, so a test can index the result without holding the lock.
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
    // Passes with n or more messages, so a later extra message does not fail an earlier wait.
    bool waitForCount(size_t n, int timeoutMs = eventTimeoutMs)
    {
        return waitFor([&] { return received().size() >= n; }, timeoutMs);
    }

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

// A concrete requester for addRequester. Each one stays alive in the fixture's requesters until
// TearDown.
class Requester : public MIDIDeviceRequester {};

const MidiDeviceDescriptor* onCard(const MidiDescriptorList& list, int card)
{
    // The trailing comma keeps card 1 from matching "hw:12,0,0".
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
    // Requesters are dropped before managerRun.stop() deletes the manager and the alias manager,
    // so the next test's startManager() gets fresh instances.
    void TearDown() override
    {
        requesters.clear();
        managerRun.stop();
        manager = nullptr;
    }
    void startManager() { manager = managerRun.start(&recorder); }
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
        // The requester is registered on the entry's own alias. The wait then confirms that the
        // manager opened the port.
        manager->addRequester(manager->getOwnAlias(index, isInput), requesters.back().get());
        return waitFor([&] { return manager->isOpen(index, isInput); });
    }

    AlsaMidiFactory* factory = nullptr;
    Recorder recorder;
    VmTest::ManagerRun managerRun;
    MidiManager* manager = nullptr;
    std::vector<std::unique_ptr<Requester>> requesters;
};

}  // namespace

TEST_F(AlsaRawVm, VirmidiAndTheUsbGadgetAreListedWithNamesAndUsbIdentity)
{
    UsbMidiGadget gadget("kelo-raw", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    // The assignment inside the condition keeps the card number found on the successful try.
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs))
        << "the gadget's card did not appear";
    const int virmidi = cardNamed("VirMIDI");
    ASSERT_GE(virmidi, 0);

    MidiDescriptorList inputs, outputs;
    ASSERT_TRUE(waitFor([&] {
        // Refreshed on every try, since the raw factory lists the gadget's card only after the
        // kernel created it.
        factory->refreshNow();
        factory->getDevices(1, inputs);
        factory->getDevices(0, outputs);
        return onCard(inputs, host) && onCard(outputs, host);
    }));

    for (const MidiDescriptorList* list : {&inputs, &outputs}) {
        const MidiDeviceDescriptor* usb = onCard(*list, host);
        ASSERT_NE(usb, nullptr);
        EXPECT_STREQ(usb->name.c_str(), gadgetProduct);
        // create() writes the gadget's name as the USB serial number and "Kelo Test" as the
        // manufacturer, so both come back through the host side's descriptor.
        EXPECT_STREQ(usb->serial.c_str(), "kelo-raw") << "not the gadget's configfs serial number";
        EXPECT_STREQ(usb->manufacturer.c_str(), "Kelo Test");
        EXPECT_TRUE(usb->location.startsWith("USB ")) << usb->location.c_str();
        EXPECT_EQ(usb->factory, factory);
        const MidiDeviceDescriptor* virtualPort = onCard(*list, virmidi);
        ASSERT_NE(virtualPort, nullptr);
        EXPECT_TRUE(virtualPort->location.isEmpty());
        EXPECT_TRUE(virtualPort->manufacturer.isEmpty());
        // The virtual card has no USB location or manufacturer, yet still gets a serial.
        EXPECT_TRUE(virtualPort->serial.isNotEmpty()) << "no serial made from the long name";
    }
}

TEST_F(AlsaRawVm, MessagesAndA16KiBSysExGoBothWaysThroughTheGadget)
{
    UsbMidiGadget gadget("kelo-data", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    // Opens the gadget side's raw MIDI device. Its writes reach the host-side input, and bytes the
    // host side sends can be read from it.
    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    startManager();
    const int in = entryOnCard(host, 1);
    const int out = entryOnCard(host, 0);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(request(in, 1));
    ASSERT_TRUE(request(out, 0));
    // Two ports are open, but only the input has a reader thread.
    EXPECT_EQ(readerThreads(), 1);

    const Bytes note = {0x90, 0x3C, 0x64};
    const Bytes sysEx = sysExOfSize(16384);
    ASSERT_TRUE(far.write(note));
    ASSERT_TRUE(far.write(sysEx));
    // The 16384-byte SysEx must arrive as one message after the note, unchanged.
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
    // Reads the two messages as one byte stream: 3 note bytes plus 16384 SysEx bytes, 16387 in
    // all.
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
    // The entry stays listed as pending rather than disappearing, which keeps its index usable for
    // the checks below.
    EXPECT_TRUE(waitFor([&] { return manager->isPending(in, 1) && !manager->isOpen(in, 1); }, hotplugTimeoutMs))
        << "the unplugged port is not pending";
    EXPECT_TRUE(waitFor([&] { return readerThreads() == 0; })) << "the reader thread outlived its device";

    // No test-driven scan: the hot-plug notices bring the device back.
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    EXPECT_TRUE(waitFor([&] { return manager->isOpen(in, 1) && !manager->isPending(in, 1); }, hotplugTimeoutMs))
        << "the port was not reopened";
    // After reopening, the entry still has the same alias object and the same name.
    EXPECT_EQ(manager->getOwnAlias(in, 1), alias);
    EXPECT_STREQ(manager->getEntryName(in, 1).c_str(), name.c_str());
    EXPECT_EQ(readerThreads(), 1);

    // Opened only now because unplugging removed the gadget side's card, and plug() made a new
    // one.
    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    recorder.clear();
    const Bytes note = {0x80, 0x3C, 0x00};
    ASSERT_TRUE(far.write(note));
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.received()[0], note);
}

// Another USB socket or another plug order gives the device another card
// number. Here the gadget side's own card takes the number the host side had,
// so the host side's card comes back under a different one.
TEST_F(AlsaRawVm, APortWhoseCardNumberChangedIsReopenedUnderItsAlias)
{
    UsbMidiGadget gadget("kelo-renumber", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int host = -1;
    ASSERT_TRUE(waitFor([&] { return (host = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    startManager();
    const int in = entryOnCard(host, 1);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(request(in, 1));
    MIDIAlias* alias = manager->getOwnAlias(in, 1);
    const Kelo::KString name = manager->getEntryName(in, 1);
    const std::string oldAddress = manager->getPort(in, 1)->interfaceId.c_str();

    ASSERT_TRUE(gadget.unplug()) << gadget.lastError();
    ASSERT_TRUE(waitFor([&] { return manager->isPending(in, 1) && !manager->isOpen(in, 1); }, hotplugTimeoutMs))
        << "the unplugged port is not pending";
    // The host card must be gone first, so that its number is free for the gadget side's card.
    ASSERT_TRUE(waitFor([&] { return cardNamed(gadgetProduct) < 0; }, hotplugTimeoutMs));
    ASSERT_TRUE(gadget.setGadgetCardIndex(host)) << gadget.lastError();
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int renumbered = -1;
    ASSERT_TRUE(waitFor([&] { return (renumbered = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    // If the number stayed the same, nothing about renumbering would be tested.
    ASSERT_NE(renumbered, host) << "the card number did not change; the test shows nothing";

    // The alias's port is open again, now at the new card's address.
    int reopened = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            for (int i = 0; i < manager->getPortCount(1); ++i)
                if (manager->getOwnAlias(i, 1) == alias && manager->isOpen(i, 1))
                    reopened = i;
            return reopened >= 0;
        },
        hotplugTimeoutMs))
        << "the port was not reopened under its alias";
    ASSERT_GE(reopened, 0);
    const std::string newAddress = manager->getPort(reopened, 1)->interfaceId.c_str();
    EXPECT_NE(newAddress, oldAddress);
    // Compares a prefix of length 3 plus digits plus 1. For card 2, the first 5 characters must be
    // "hw:2,".
    EXPECT_EQ(newAddress.compare(0, 3 + std::to_string(renumbered).size() + 1, "hw:" + std::to_string(renumbered) + ","),
              0)
        << newAddress;
    EXPECT_STREQ(manager->getEntryName(reopened, 1).c_str(), name.c_str());
    // One entry for the device: the old address is not left over as a second, pending one.
    int entries = 0;
    for (int i = 0; i < manager->getPortCount(1); ++i)
        if (manager->getOwnAlias(i, 1) == alias)
            ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(waitFor([&] { return readerThreads() == 1; }));

    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    recorder.clear();
    const Bytes note = {0x90, 0x40, 0x10};
    ASSERT_TRUE(far.write(note));
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.received()[0], note);
}

namespace {

/**
 * Holds the reader in its first delivery until released: a listener that cannot
 * keep up. The hold has a limit, so a test that fails before releasing it still
 * gets its reader back when the port closes.
 */
class StuckListener : public MidiInputBase::DataListener {
public:
    // Counts the call, then blocks the delivering reader until release() or until holdLimitMs
    // (60000 ms) passes.
    void dataReceived(MidiInputBase*, const MidiPacket&) override
    {
        calls.add();
        gate.waitOpen(holdLimitMs);
    }
    void release() { gate.open(); }
    bool waitForFirstCall() { return calls.waitFor(1, eventTimeoutMs); }

private:
    static constexpr int holdLimitMs = 6 * eventTimeoutMs;
    EventCount calls;
    Gate gate;
};

/** Releases a StuckListener when the scope ends, before the port it holds is closed. */
struct ReleaseAtEnd {
    StuckListener& listener;
    // Declared after the port in the test, so it is destroyed first and the reader is freed before
    // the port closes.
    ~ReleaseAtEnd() { listener.release(); }
};

class Reports : public Kelo::ErrorMessageCallback {
public:
    Reports() { Kelo::ErrorMessageCallback::add(this); }
    ~Reports() override { Kelo::ErrorMessageCallback::remove(this); }
    // Locked because reports can come from the reader thread while the test thread calls has().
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
    // The port is made directly from a hand-built input descriptor for the gadget's first raw MIDI
    // device, without the manager.
    const std::string address = "hw:" + std::to_string(host) + ",0,0";
    MidiDeviceDescriptor descriptor(factory, 1, 0, "Flooded", "", address.c_str(), "", "", "");
    std::shared_ptr<MidiDeviceBase> port(factory->createDevice(&descriptor));
    // The descriptor is an input, so the device is an input, and the StuckListener takes its
    // deliveries.
    static_cast<MidiInputBase*>(port.get())->setListener(&stuck);
    ReleaseAtEnd releaseAtEnd{stuck};
    ASSERT_EQ(port->open(nullptr), 1);

    ASSERT_TRUE(far.write({0x90, 0x3C, 0x64}));
    // The reader is now held inside the first delivery, so it cannot drain the device.
    ASSERT_TRUE(stuck.waitForFirstCall());
    // Twice what the input buffer holds, while the reader is held.
    ASSERT_TRUE(far.write(sysExOfSize(2 * MidiInputAlsa::inputBufferSize)));
    // Gives the gadget time to push the flood into the input while the reader is still held.
    Kelo::sleepMs(500);
    stuck.release();
    // The report must name the port and say that bytes were lost.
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
    // Three rounds show that the same port object opens and closes again each time.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Kelo::KStringList errors;
        ASSERT_EQ(port->open(&errors), 1) << (errors.size() ? errors[0].c_str() : "");
        ASSERT_TRUE(waitFor([] { return readerThreads() == 1; }));
        Kelo::sleepMs(50);  // let the reader reach its wait: nothing ever arrives here
        port->close();
        EXPECT_FALSE(port->isOpen());
        // The reader must be joined and cleared by close(), not left to end on its own.
        EXPECT_EQ(static_cast<MidiInputAlsa*>(port.get())->getThread(), nullptr) << "the reader was abandoned";
        EXPECT_TRUE(waitFor([] { return readerThreads() == 0; }));
    }
    struct sigaction action {};
    // SIGUSR1 still having the default handler shows that no signal handler was installed.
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
    // One more rescan, so the count below sees the listing after every pending scan.
    manager->rescan(true, true);

    // What the port page lists: the device aliases (one per port entry).
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    int gadgetIn = 0, gadgetOut = 0;
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* a = aliases->getAlias(i);
        if (!a || !a->isDeviceAlias())
            continue;
        // Only device aliases are counted. Each direction of the gadget must appear exactly once.
        if (a->getName().contains(gadgetProduct))
            ++(a->isInput() ? gadgetIn : gadgetOut);
    }
    EXPECT_EQ(gadgetIn, 1);
    EXPECT_EQ(gadgetOut, 1);
}

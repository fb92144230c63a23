// AlsaSeqMidiFactory: the ALSA sequencer backend. It lists the MIDI ports of the
// other sequencer clients, gives the program its sequencer presence (client
// "Kelo Tessarin" with the one port "Notifications", through which every
// subscription of an open port runs) and polls the sequencer on the thread
// "Kelo ALSA Seq": MIDI events go to the open input of their source, system
// announcements (clients and ports coming, going, changing) become device-list
// refreshes. Ports are addressed "client:port" (AlsaSeqAddress) and listed by
// AlsaSeqEnumeration; open inputs are MidiInputAlsaSeq, outputs
// MidiOutputAlsaSeq; the polling thread is in AlsaSeqMidiFactoryThread.cpp. Its
// error texts come from AlsaSeqErrors; MidiAlsaSeq_MMInit registers it with the
// manager.
//
// Threads: enumerate runs on the caller of a factory query (factory mutex held);
// port objects open, close and send on their callers' threads; the polling
// thread reads every event. The sequencer handle is shared: reads happen only on
// the polling thread, writes (which share libasound's scratch buffer) are
// serialised by the send lock, queries and subscriptions are single ioctls.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/core/KString.h"
#include "foundation/thread/KThread.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/alsa_seq/AlsaSeqAddress.h"

namespace Pk {

class MidiInputAlsaSeq;

class AlsaSeqMidiFactory : public MidiDeviceFactory, public Kelo::KThreadRunner {
public:
    static constexpr const char* clientName = "Kelo Tessarin";
    static constexpr const char* portName = "Notifications";
    static constexpr const char* threadName = "Kelo ALSA Seq";
    /**
     * The client's event pools, as large as the kernel lets a client have
     * (2000 cells each): a full input pool makes the kernel discard every
     * event queued for the client. The default of 200 cells holds only about
     * 66 short SysEx messages.
     */
    static constexpr int poolCells = 2000;
    /** libasound's buffer for reading events. */
    static constexpr size_t inputBufferBytes = 256 * 1024;
    /** Bytes of SysEx data one pool cell carries: the size of a sequencer event. */
    static constexpr int cellBytes = 28;
    /**
     * The largest SysEx the kernel puts into the input pool as one event: it
     * refuses an event whose data need as many cells as the pool has, and takes
     * one this large only while nothing else waits in the pool. Far below
     * inputBufferBytes, so the pool, not the read buffer, is what limits one piece.
     */
    static constexpr int largestInputEvent = (poolCells - 1) * cellBytes;
    /**
     * Overflows closer together than this belong to one burst: one log line
     * per port and burst, with the count, once the burst is over (or every
     * overflowReportMaxDelayMs while it lasts).
     */
    static constexpr int overflowBurstGapMs = 200;
    static constexpr int overflowReportMaxDelayMs = 5000;
    static constexpr int threadStackSize = 0x20000;

    /** Creates the factory on first use. Any thread. */
    static AlsaSeqMidiFactory* getInstance();
    static bool exists();
    /** Stops the polling thread, drops the program's sequencer client. */
    ~AlsaSeqMidiFactory() override;

    void enumerate(int isInput, MidiDescriptorList& list) override;
    uint32_t getTypeCode() const override { return typeAlsaSeq; }
    Kelo::KString getTypeName(int isInput) const override;
    MidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) override;

    /** Ports of kernel clients (hardware, virmidi, Midi Through) are skipped while set; on by default. */
    void setHideKernelClients(bool hide) { hideKernelClients.store(hide ? 1 : 0); }
    /** Put before the names of kernel-client ports when those are listed. */
    void setKernelPrefix(const Kelo::KString& prefix);

    /**
     * The program's sequencer, opened on first need (see the implementation for
     * the steps); null when the system has none. The handle stays valid until the
     * factory is destroyed. Any thread.
     */
    snd_seq_t* acquireSequencer();
    /** The program's client and its "Notifications" port; -1 while there is no sequencer. */
    int getOwnClient() const { return ownClient.load(); }
    int getOwnPort() const { return ownPort.load(); }

    /** Makes sure the polling thread runs. */
    bool startPolling();
    bool isPolling() const { return thread.isRunning(); }

    /**
     * Open inputs register with the polling thread under the address of their
     * source; it delivers that source's events to them until they unregister.
     * The factory holds them weakly: an input going away is never used again.
     */
    void registerInput(const AlsaSeqAddress& source, const std::shared_ptr<MidiInputAlsaSeq>& input);
    void unregisterInput(const AlsaSeqAddress& source, const MidiInputAlsaSeq* input);

    /** Serialises writes to the shared sequencer handle (libasound's output scratch buffer). */
    std::mutex& sendLock() { return sendMutex; }

    /** The polling thread's body. */
    void run(Kelo::KThread* thread) override;

    /** The input pool the kernel granted (cells); 0 while there is no sequencer. */
    int getInputPoolCells() const { return inputPool.load(); }
    /** Input overflows (events the kernel discarded) since the factory was created; polling thread. */
    int getOverflowCount() const { return overflows.load(); }

private:
    AlsaSeqMidiFactory();

    void openSequencerLocked();
    void closeSequencer();
    void dispatch(snd_seq_event_t* event);
    void deliverToInput(snd_seq_event_t* event);
    void announce();
    void wakePolling();
    /** The kernel discarded what was queued for the client: counted for every open input. Polling thread. */
    void inputOverflowed();
    /** Logs the overflows of a burst that is over (or has lasted long), one line per port. Polling thread. */
    void reportOverflows();
    static uint32_t keyOf(const AlsaSeqAddress& address);

    Kelo::KThread thread;
    int stopFd = -1;  // eventfd: wakes the polling thread for a prompt stop

    std::mutex inputsMutex;
    std::map<uint32_t, std::weak_ptr<MidiInputAlsaSeq>> inputs;
    // Overflows not yet logged, per open input (by the same key), and the
    // burst they belong to; polling thread only.
    std::map<uint32_t, std::pair<Kelo::KString, int>> unreportedOverflows;
    uint32_t firstUnreportedMs = 0;
    uint32_t lastOverflowMs = 0;
    std::atomic<int> overflows{0};
    std::atomic<int> inputPool{0};

    std::mutex seqMutex;  // opening and closing the sequencer
    std::atomic<snd_seq_t*> handle{nullptr};
    int errorReported = 0;  // under seqMutex
    std::atomic<int> ownClient{-1};
    std::atomic<int> ownPort{-1};
    std::mutex sendMutex;

    std::mutex optionsMutex;
    Kelo::KString kernelPrefix;  // under optionsMutex
    std::atomic<int> hideKernelClients{1};
};

}  // namespace Pk

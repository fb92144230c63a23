// AlsaSeqMidiFactory: the polling thread "Kelo ALSA Seq". It waits on the
// sequencer's descriptors and on the factory's stop eventfd, reads every pending
// event and dispatches it: MIDI data to the open input of its source,
// announcements to a device-list refresh. Input data is parsed and delivered on
// this thread.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MidiManager.h"
#include "midi/alsa_seq/AlsaSeqErrors.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midi/alsa_seq/MidiInputAlsaSeq.h"
#include "midi/hotplug/HotplugWatcher.h"

namespace Pk {

bool AlsaSeqMidiFactory::startPolling()
{
    if (thread.isRunning())
        return true;
    return thread.start();
}

void AlsaSeqMidiFactory::wakePolling()
{
    if (stopFd >= 0) {
        const uint64_t one = 1;
        ssize_t written = ::write(stopFd, &one, sizeof one);
        (void)written;  // a full counter wakes the thread just as well
    }
}

void AlsaSeqMidiFactory::run(Kelo::KThread* self)
{
    snd_seq_t* seq = acquireSequencer();
    if (!seq)
        return;
    snd_seq_nonblock(seq, 1);
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 0) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size() - 1), POLLIN);
    pollfd& stopEntry = fds.back();
    stopEntry.fd = stopFd;
    stopEntry.events = POLLIN;

    while (!self->isStopRequested()) {
        // Sleeps until an event or the stop eventfd; while overflows wait to be
        // logged, wakes soon enough to notice that the burst is over.
        const int timeout = unreportedOverflows.empty() ? -1 : overflowBurstGapMs;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (self->isStopRequested())
            break;
        if (ready < 0) {
            Kelo::sleepMs(10);
            continue;
        }
        if (stopEntry.revents & POLLIN) {
            uint64_t drained;
            ssize_t n = ::read(stopFd, &drained, sizeof drained);
            (void)n;
        }
        // Read until the sequencer has nothing more.
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq, &event);
            if (result == -ENOSPC) {
                inputOverflowed();
                break;
            }
            if (result == -EAGAIN)
                break;
            if (result < 0) {
                Kelo::sleepMs(1);
                break;
            }
            if (event)
                dispatch(event);
            if (self->isStopRequested())
                return;
        }
        reportOverflows();
    }
}

// The input pool ran full: the kernel dropped everything queued for this
// client, which is every open input's data, and says so only through this
// error. Which port lost how much is unknown, so each open input counts it.
void AlsaSeqMidiFactory::inputOverflowed()
{
    overflows.fetch_add(1);
    const uint32_t now = Kelo::nowMs();
    if (unreportedOverflows.empty())
        firstUnreportedMs = now;
    lastOverflowMs = now;
    std::vector<std::pair<uint32_t, std::shared_ptr<MidiInputAlsaSeq>>> open;
    {
        std::lock_guard<std::mutex> lock(inputsMutex);
        for (const auto& entry : inputs)
            if (auto input = entry.second.lock())
                open.emplace_back(entry.first, input);
    }
    if (open.empty()) {
        unreportedOverflows[~0u].second += 1;  // no input open: the announcements lost theirs
        unreportedOverflows[~0u].first = portName;
    }
    for (const auto& entry : open) {
        auto& count = unreportedOverflows[entry.first];
        count.first = entry.second->getDisplayName();
        count.second += 1;
    }
}

void AlsaSeqMidiFactory::reportOverflows()
{
    if (unreportedOverflows.empty())
        return;
    if (Kelo::msSince(lastOverflowMs) < overflowBurstGapMs &&
        Kelo::msSince(firstUnreportedMs) < overflowReportMaxDelayMs)
        return;  // the burst goes on
    for (const auto& entry : unreportedOverflows)
        Kelo::reportErrorText(seqOverflowText(entry.second.first, entry.second.second));
    unreportedOverflows.clear();
}

void AlsaSeqMidiFactory::dispatch(snd_seq_event_t* event)
{
    const int type = event->type;
    if ((type >= SND_SEQ_EVENT_NOTE && type <= SND_SEQ_EVENT_SENSING) || type == SND_SEQ_EVENT_SYSEX) {
        if (event->dest.client == ownClient.load())
            deliverToInput(event);
        return;
    }
    if (type >= SND_SEQ_EVENT_CLIENT_START && type <= SND_SEQ_EVENT_PORT_CHANGE)
        announce();
}

void AlsaSeqMidiFactory::deliverToInput(snd_seq_event_t* event)
{
    std::shared_ptr<MidiInputAlsaSeq> input;
    {
        std::lock_guard<std::mutex> lock(inputsMutex);
        auto it = inputs.find(keyOf(AlsaSeqAddress(event->source.client, event->source.port)));
        if (it != inputs.end())
            input = it->second.lock();
    }
    // Without the lock: the input's listener may open or close ports.
    if (input)
        input->eventReceived(event);
}

// A client or port came, went or changed: the lists are read again. The hot-plug
// watcher coalesces this with USB events and repeats it a few seconds later;
// without one the manager refreshes on its own timer.
void AlsaSeqMidiFactory::announce()
{
    markChanged();
    if (HotplugWatcher::triggerIfExists(HotplugWatcher::kindMidi, 0))
        return;
    if (MidiManager::exists())
        MidiManager::getInstance()->requestRescan(20);
}

}  // namespace Pk

#include "midi/MidiInputReaderBase.h"

#include "foundation/core/KTime.h"
#include "midi/MidiDeviceFactory.h"

using Kelo::KString;

namespace Pk {

MidiInputReaderBase::MidiInputReaderBase(MidiDeviceDescriptor* descriptor) : MidiInputBase(descriptor) {}

MidiInputReaderBase::~MidiInputReaderBase()
{
    stopReader();
}

int MidiInputReaderBase::backendOpen(Kelo::KStringList* errors)
{
    return startReader() ? 1 : 0;
}

void MidiInputReaderBase::backendClose()
{
    stopReader();
}

bool MidiInputReaderBase::startReader()
{
    stopReader();
    MidiDeviceFactory* factory = getFactory();
    KString typeName = factory ? factory->getTypeName(1) : KString("MIDI Input");
    thread = std::make_unique<Kelo::KThread>(this, false, typeName + ": " + getDisplayName());
    thread->setPriority(Kelo::KThread::Highest);
    thread->setStackSize(readerStackSize);
    setOpenTime(Kelo::nowMs());
    // The loop ends when a read finds the port closed: mark it open before the first read.
    markOpen();
    return thread->start();
}

void MidiInputReaderBase::stopReader()
{
    if (!thread)
        return;
    if (thread->isCurrentThread()) {
        // A lost device is closed from its own reader: the loop ends on its own.
        thread->requestStop();
        return;
    }
    thread->stop();
    thread.reset();
}

void MidiInputReaderBase::run(Kelo::KThread* self)
{
    uint8_t data[readSize];
    while (!self->isStopRequested()) {
        int n = read(data, readSize);
        if (n <= 0) {
            if (!isOpen())
                break;
            Kelo::sleepMs(1);
            continue;
        }
        int64_t stamp = hasTimestamps() ? static_cast<int64_t>(Kelo::nowMs() - getOpenTime()) : 0;
        MidiPacket packet(data, n, stamp);
        process(packet);
    }
}

}  // namespace Pk

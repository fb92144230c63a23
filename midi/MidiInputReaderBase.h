// MidiInputReaderBase: an input whose backend must block or poll on reads. It
// owns one reader thread, named after the port ("MIDI Input: Keys"), that reads
// up to 2048 bytes at a time and hands them to process(). Opening the port starts
// the thread; closing it stops the thread and waits for it.
#pragma once

#include <memory>

#include "foundation/thread/KThread.h"
#include "midi/MidiInputBase.h"

namespace Pk {

class MidiDeviceFactory;

class MidiInputReaderBase : public MidiInputBase, public Kelo::KThreadRunner {
public:
    static constexpr int readSize = 2048;
    static constexpr int readerStackSize = 51200;

    explicit MidiInputReaderBase(MidiDeviceDescriptor* descriptor);
    /** Stops the reader thread; derived classes stop it in their own destructor too. */
    ~MidiInputReaderBase() override;

    /**
     * The reader loop, on the reader thread: read, stamp, process; leaves when the
     * thread is asked to stop or when a read fails after the port was closed.
     */
    void run(Kelo::KThread* thread) override;

    /** Reads into buffer: the byte count, 0 when nothing is there, negative on error. Reader thread. */
    virtual int read(uint8_t* buffer, int capacity) = 0;

    Kelo::KThread* getThread() const { return thread.get(); }

protected:
    /** Starts the reader thread; the default open of a reader input. */
    int backendOpen(Kelo::KStringList* errors) override;
    /** Stops the reader thread and waits for it. */
    void backendClose() override;

    bool startReader();
    void stopReader();

private:
    std::unique_ptr<Kelo::KThread> thread;
};

}  // namespace Pk

// Fuzz target for the MIDI-CI framing: any bytes are taken as one received SysEx
// message. They are sorted and checked (isCIMessage, isCIMessageOfRange,
// classifySysEx), their header fields and Discovery data are read, and they go
// through a device's receiving order, with a device that answers every
// callback the way a running Responder would. Aborts when the checks disagree
// with each other, a read value has more bits than its field, or Discovery data
// do not survive a write and a second read. AddressSanitizer catches any read
// past the message, which the fuzzer hands over in a buffer of exactly its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "midici/DiscoveryData.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIDeviceContext.h"
#include "midici/MIDICIDispatcher.h"
#include "midici/MIDICIWire.h"
#include "midici/MIDICIMessageBuilders.h"

using namespace Pk;

namespace {

[[noreturn]] void failure(const char* what)
{
    std::fprintf(stderr, "fuzz_midici_framing: %s\n", what);
    std::abort();
}

/** A running Responder with MUID 0x088CD111 whose handlers decline everything. */
class QuietDevice : public MIDICIDeviceContext {
public:
    QuietDevice()
    {
        identity.setOwn(true);
        identity.setMUID(0x088CD111);
    }
    Kelo::KString ciDeviceName() const override { return "fuzz"; }
    const MIDI2DeviceInfo& ciIdentity() const override { return identity; }
    bool ciIsStopped() const override { return false; }
    bool ciIsResponder() const override { return true; }
    void ciRefreshRemote(muid_t, MIDIAlias*) override {}
    void ciDiscoveryReceived(const MIDICIMessage& message, MIDIAlias*) override
    {
        // What the device does first with a Discovery: the length rule, then the data.
        if (isCompleteDiscovery(message))
            DiscoveryData::read(message);
    }
    void ciEndpointInformationReceived(const MIDICIMessage& message) override { message.at(14); }
    bool ciOfferToHandlers(const MIDICIMessage& message) override
    {
        return isCIMessageOfRange(message, 0x20, 0x2F) && message.size() > 19;
    }
    void ciNAKReceived(muid_t) override {}
    void ciGenerateMUID(muid_t toReplace) override { identity.setMUID(toReplace == 0x00012345 ? 0x00054321 : 0x00012345); }
    void ciRestartDiscovery(int) override {}
    void ciRemoveMUID(muid_t, bool) override {}
    bool ciSendMessage(const MIDICIMessageBuffer& message, muid_t) override
    {
        if (!isCIMessage(message.view()) || message.view().last() != 0xF7)
            failure("sent a message that is not a complete MIDI-CI message");
        return true;
    }

    MIDI2DeviceInfo identity;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    MIDICIMessage message(data, static_cast<int>(size));

    bool ci = isCIMessage(message);
    for (int low = 0; low < 0x80; low += 0x10)
        if (isCIMessageOfRange(message, static_cast<uint8_t>(low), static_cast<uint8_t>(low + 0x0F)) && !ci)
            failure("a message of a type range is not a MIDI-CI message");
    if ((classifySysEx(message) == SysExKind::MIDICI) != (ci && size > 0 && data[0] == 0xF0))
        failure("classifySysEx disagrees with isCIMessage");

    for (int offset = -4; offset <= static_cast<int>(size) + 4; ++offset) {
        if (read28(message, offset) > MUIDMask)
            failure("a 28-bit value with more than 28 bits");
        if (read14(message, offset) > 0x3FFF)
            failure("a 14-bit value with more than 14 bits");
    }

    DiscoveryData read = DiscoveryData::read(message);
    MIDICIMessageBuffer buffer(MIDICILength::Discovery);
    read.write(buffer);
    if (DiscoveryData::read(buffer.view()) != read)
        failure("Discovery data changed in a write and a second read");

    QuietDevice device;
    MIDICIDispatcher dispatcher(device);
    dispatcher.processMIDIMessage(message, nullptr);
    dispatcher.processCIMessage(message, nullptr);
    return 0;
}

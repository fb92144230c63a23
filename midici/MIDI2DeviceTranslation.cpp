// MIDI2Device: the MIDI 1.0 / MIDI 2.0 translation. Which messages reach the
// translator is decided in processMessage (MIDI2DevicePorts.cpp); this file
// says when translation is on and where its output goes.
//
// Runs on the thread that delivers the message. The translator hands its
// output back here on that same thread, while the delivery is still under way,
// so the port the message came on is kept per thread for the all-ports mode.
#include "midi/MidiManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDI2PacketSysEx.h"

namespace Pk {

namespace {

/** The port of the message being translated on this thread. */
thread_local MIDIAlias* translatingPort = nullptr;

constexpr uint8_t SysExStart = 0xF0;

}  // namespace

bool MIDI2Device::isTranslationActive() const
{
    if (!translationForced.load() && !(translationAvailable.load() && translationNegotiated.load()))
        return false;
    return MIDI2Factory::exists() && MIDI2Factory::getInstance()->isUMPEnabled();
}

bool MIDI2Device::translateMessage(MIDIAlias* port, const MidiPacket& packet, bool ciSide)
{
    const uint8_t first = packet.data[0];
    // Cheap tests first: most traffic is neither kind.
    if (ciSide ? (first != SysExStart || packet.length < 2 || packet.data[1] != MIDI2PacketSysEx::ManufacturerID)
               : (first < 0x80 || first >= 0xF0))
        return false;
    if (!isTranslationActive())
        return false;
    // What sendMIDI1 fed into a Proxy's input passes on as received.
    if (!ciSide && midiTranslator.takeReturn(packet.data, packet.length))
        return false;
    MIDIAlias* outer = translatingPort;
    translatingPort = port;
    const bool translated = ciSide ? midiTranslator.translatePacketSysEx(packet.data, packet.length)
                                   : midiTranslator.translateMIDI1(packet.data, packet.length);
    translatingPort = outer;
    return translated;
}

void MIDI2Device::sendUMP(const uint32_t* words, int count)
{
    uint8_t bytes[MIDI2PacketSysEx::MaximumLength];
    const int length = MIDI2PacketSysEx::encode(words, count, bytes);
    MIDIAlias* target = isAllMIDIPorts() ? translatingPort : getOutput();
    if (length == 0 || !target || !MidiManager::exists())
        return;
    MidiManager::getInstance()->sendToAlias(target, MidiPacket(bytes, length));
}

void MIDI2Device::sendMIDI1(const uint8_t* data, int length)
{
    MIDIAlias* target = isAllMIDIPorts() ? translatingPort : getInput();
    if (!target || !MidiManager::exists())
        return;
    // Sent to an input alias, the bytes are delivered as if received there. A
    // Proxy translates its input, so it must know them when they come back.
    const bool comesBack = !isAllMIDIPorts() && getType() == Proxy;
    if (comesBack)
        midiTranslator.expectReturn(data, length);
    if (MidiManager::getInstance()->sendToAlias(target, MidiPacket(data, length)) == 0 && comesBack)
        midiTranslator.cancelReturn(data, length);
}

}  // namespace Pk

// The traffic log of the main view: the texts of its lines and the paths by
// which lines reach it. Everything here may run on any thread; the log window
// queues lines that do not come from the message thread.
#include "ui/MIDICIContentInitiator.h"

#include "midi/MidiPortNames.h"

namespace KeloUI {

using Kelo::KString;

namespace {

/** text without prefix when it starts with it (case-sensitive). */
KString withoutPrefix(const KString& text, const KString& prefix)
{
    if (prefix.isEmpty() || !text.startsWith(prefix))
        return text;
    return text.mid(prefix.length());
}

}  // namespace

KString MIDICIContentBase::stripLogPrefixes(const KString& text, const KString& prefix, const KString& prefixColon)
{
    KString result = withoutPrefix(text, "MIDI2: ");
    result = withoutPrefix(result, "MIDI 2.0 ");
    result = withoutPrefix(result, prefix);
    return withoutPrefix(result, prefixColon);
}

KString MIDICIContentBase::hexLine(const uint8_t* bytes, int length, bool incoming)
{
    // Short channel messages (notes, controllers, clock) would flood the log.
    if (!bytes || length <= 3)
        return KString();
    return KString(incoming ? "RX: " : "TX: ") + KString::hexDump(bytes, length);
}

KString MIDICIContentBase::portLineText(bool hasDevice, const KString& inputName, const KString& outputName,
                                        int state, bool enabled)
{
    if (!hasDevice)
        return initializingText;
    if (inputName.isEmpty() || outputName.isEmpty())
        return noPortsText;
    KString text = Pk::commonPart(inputName, outputName);
    if (text.isEmpty())
        text = inputName + " / " + outputName;
    if (!enabled)
        text += " (state: disabled)";
    else if (state != Pk::MIDI2Device::StateOpen)
        text += " (state: " + Pk::MIDI2Device::stateToText(state) + ")";
    return text;
}

void MIDICIContentBase::setLogDeviceName(const KString& name)
{
    Kelo::KMutexLock guard(prefixLock);
    devicePrefix = "'" + name + "' ";
    devicePrefixColon = "'" + name + "': ";
}

void MIDICIContentBase::logText(const KString& text)
{
    KString prefix, prefixColon;
    {
        Kelo::KMutexLock guard(prefixLock);
        prefix = devicePrefix;
        prefixColon = devicePrefixColon;
    }
    trafficLog.appendLine(stripLogPrefixes(text, prefix, prefixColon));
}

void MIDICIContentBase::logTraffic(const Pk::MidiPacket& packet, bool incoming)
{
    if (!showHex.load())
        return;
    KString line = hexLine(packet.data, packet.length, incoming);
    if (line.isNotEmpty())
        logText(line);
}

void MIDICIContentBase::showMessage(const KString& text, int)
{
    // Every level goes to the log, and only there: no message boxes for engine lines.
    logText(text);
}

void MIDICIContentBase::errorMessage(int, const KString& text)
{
    // The engine master is an error-message callback itself and hands every such
    // line to showMessage; taking it here as well would log it twice.
    if (!masterForwardsLines.load())
        logText(text);
}

}  // namespace KeloUI

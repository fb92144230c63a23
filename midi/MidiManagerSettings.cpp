// MidiManager: the settings sections "MIDI.in" and "MIDI.out" - the ports that
// were open or pending and the input options, as "Name<n>" and "Options<n>".
#include <cstdlib>

#include "foundation/io/KIniFile.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"

using Kelo::KIniFile;
using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {

bool flagAt(const KString& options, int position)
{
    // Positions past the end read as false.
    return position < options.length() && options[position] == 'T';
}

// The backend type code of an "Options" value; typePosition is where its two
// type flags start (2 for inputs, 0 for outputs), followed by 8 hex digits.
uint32_t typeCodeOf(const KString& options, int typePosition)
{
    // When all eight hex digits parse and are not zero, they override the flags. For an input,
    // "TFFT" alone gives typeInternal, while "TFFT0000001A" gives 0x1A.
    uint32_t code = MidiDeviceFactory::typeAlsaRaw;
    if (flagAt(options, typePosition))
        code = MidiDeviceFactory::typeForeign;
    else if (flagAt(options, typePosition + 1))
        code = MidiDeviceFactory::typeInternal;
    const int hexAt = typePosition + 2;
    if (options.length() > hexAt + 7) {
        KString hex = options.mid(hexAt, 8);
        char* end = nullptr;
        unsigned long value = std::strtoul(hex.c_str(), &end, 16);
        if (end == hex.c_str() + 8 && value != 0)
            code = static_cast<uint32_t>(value);
    }
    return code;
}

}  // namespace

void MidiManager::saveSettings(KIniFile& settings)
{
    if (!persistPorts)
        return;
    scanIfNeverScanned();
    KMutexLock lock(midiLayerMutex());
    for (int isInput = 1; isInput >= 0; --isInput) {
        const char* section = isInput ? inputSection : outputSection;
        int number = 0;
        // Numbers count only persisted entries, so entries that are skipped leave no gaps; inputs
        // are written first.
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            if (e->isBlank() || !e->shouldPersist())
                continue;
            settings.setString(section, "Name" + KString::fromInt(number), e->displayName());
            settings.setString(section, "Options" + KString::fromInt(number), e->optionsText());
            ++number;
        }
        // Keys an earlier save wrote for ports that are no longer kept.
        for (;; ++number) {
            // For example, if an earlier save wrote Name0 to Name4 and two ports are kept now,
            // Name2 to Name4 are removed, and the sweep stops at 5, the first number with neither
            // key.
            bool hadName = settings.removeKey(section, "Name" + KString::fromInt(number));
            bool hadOptions = settings.removeKey(section, "Options" + KString::fromInt(number));
            if (!hadName && !hadOptions)
                break;
        }
    }
}

void MidiManager::loadSettings(const KIniFile& settings)
{
    if (!persistPorts)
        return;
    scanIfNeverScanned();
    KMutexLock lock(midiLayerMutex());
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    aliases->beginUpdate();
    // Every input gets these options first, so an input without a saved line keeps them.
    for (int k = 0; k < entryCount(1); ++k)
        inputEntry(k)->setOptions(true, false);
    for (int isInput = 1; isInput >= 0; --isInput) {
        const char* section = isInput ? inputSection : outputSection;
        for (int number = 0;; ++number) {
            const KString numberText = KString::fromInt(number);
            // Reading stops at the first missing NameN, while an empty name only skips its own
            // number.
            if (!settings.hasKey(section, "Name" + numberText))
                break;
            KString name = settings.getString(section, "Name" + numberText).trimmed();
            KString options = settings.getString(section, "Options" + numberText).trimmed();
            if (name.isEmpty())
                continue;
            // For inputs, two option flags come before the type flags; for outputs, the type flags
            // come first.
            uint32_t code = typeCodeOf(options, isInput ? 2 : 0);
            int index = findOrCreatePort(name, isInput, code, true, false);
            if (index >= 0 && isInput)
                setInputOptions(index, options.length() > 1 ? flagAt(options, 1) : true, flagAt(options, 0));
        }
    }
    aliases->requestApply();
    aliases->endUpdate();
}

}  // namespace Pk

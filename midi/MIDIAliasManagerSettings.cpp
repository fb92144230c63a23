// The alias manager's settings section "MIDI.alias": the user's aliases, as
// "Name<n>" = alias name and "Device<n>" = direction digit, ":" and the target.

#include "foundation/io/KIniFile.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"

using Kelo::KIniFile;
using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

// Skipped here are aliases without a direction, aliases flagged Temporary or DeviceAlias, and
// aliases with an empty target unless they carry NonePersistent. Entries are numbered from 0 with
// no gaps, because loadSettings stops at the first missing name. For example, an input alias of
// direction 1 with target "USB Keyboard" is written as Device<n> = "1:USB Keyboard".
void MIDIAliasManager::saveSettings(KIniFile& settings) const
{
    if (!persist)
        return;
    KMutexLock lock(midiLayerMutex());
    int number = 0;
    for (MIDIAlias* alias : aliases) {
        int direction = alias->getDirection();
        if (direction == MIDIAlias::None || alias->hasFlag(MIDIAlias::Temporary | MIDIAlias::DeviceAlias))
            continue;
        KString target = alias->getTarget();
        if (target.isEmpty() && !alias->hasFlag(MIDIAlias::NonePersistent))
            continue;
        KString device = KString::fromInt(direction) + ":" + (target.isEmpty() ? KString(MIDIAlias::nonePersistentText) : target);
        settings.setString(settingsSection, "Name" + KString::fromInt(number), alias->getName());
        settings.setString(settingsSection, "Device" + KString::fromInt(number), device);
        ++number;
    }
    // Keys of aliases that an earlier save wrote and that are gone now.
    for (;; ++number) {
        bool hadName = settings.removeKey(settingsSection, "Name" + KString::fromInt(number));
        bool hadDevice = settings.removeKey(settingsSection, "Device" + KString::fromInt(number));
        if (!hadName && !hadDevice)
            break;
    }
}

// Reads Name0, Name1 and so on until a name is blank, and merges each one without keeping flags
// while taking its target. Everything runs in one update, so there is a single apply at endUpdate.
void MIDIAliasManager::loadSettings(const KIniFile& settings)
{
    if (!persist)
        return;
    KMutexLock lock(midiLayerMutex());
    beginUpdate();
    for (int number = 0;; ++number) {
        KString name = settings.getString(settingsSection, "Name" + KString::fromInt(number));
        if (name.trimmed().isEmpty())
            break;
        KString device = settings.getString(settingsSection, "Device" + KString::fromInt(number)).trimmed();
        int direction = MIDIAlias::None;
        KString target;
        int colon = device.indexOf(':');
        int value = -1;
        // Only a number from 0 to 2 before the first colon counts. Anything else leaves the alias
        // without a direction and with an empty target, so "x:Port" or a missing Device key both
        // give direction None.
        if (colon >= 0 && device.left(colon).parseInt(value) && value >= 0 && value <= 2) {
            direction = value;
            target = device.mid(colon + 1);
        }
        merge(new MIDIAlias(name, direction, target), false, true);
    }
    requestApply();
    endUpdate();
}

}  // namespace Pk

/*
 * Withdraws a requester from every alias when it is destroyed.
 */
#include "midi/MIDIDeviceRequester.h"

#include "midi/MIDIAliasManager.h"

namespace Pk {

MIDIDeviceRequester::~MIDIDeviceRequester()
{
    if (MIDIAliasManager::exists())
        MIDIAliasManager::getInstance()->withdrawRequester(this);
}

}  // namespace Pk

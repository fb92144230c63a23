// The text forms of MUIDs, channels, categories and Discovery data that every
// MIDI-CI log line uses. Free of state; any thread. The add... forms append the
// same text to a line being built (for the lines written per message).
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"
#include "foundation/core/KTextBuilder.h"
#include "midici/MUID.h"

namespace Pk {

struct DiscoveryData;

/** "broadcast MUID", else the value as "0x%07X (%d)". */
Kelo::KString muidToText(muid_t muid);
/** "port channel" for 0x7F, "channel 1" to "channel 16" for 0x00 to 0x0F. */
Kelo::KString channelToText(uint8_t deviceID);
/** "Protocol, Profiles, PE" for the bits that are set, "none" when none is. */
Kelo::KString categoriesToText(uint8_t categories);
/** "manufacturer=0x... family=0x... model=0x... version=0x... cats=b... (...) receiveSize=..." */
Kelo::KString discoveryDataToText(const DiscoveryData& data);

void addMUIDText(Kelo::KTextBuilder& line, muid_t muid);
void addCategoriesText(Kelo::KTextBuilder& line, uint8_t categories);
void addDiscoveryDataText(Kelo::KTextBuilder& line, const DiscoveryData& data);

}  // namespace Pk

// Reading and writing the Discovery data of a Discovery or Reply to Discovery.
#include "midici/DiscoveryData.h"

#include <cstring>

#include "midici/MIDICIWire.h"

namespace Pk {

namespace {

/** Bytes from offset, each masked to 7 bits and put in its own 8-bit lane, first byte lowest. */
uint32_t readLanes(const MIDICIMessage& message, int offset, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(message.at(offset + i) & 0x7F) << (8 * i);
    return value;
}

static_assert(DiscoveryData::FamilyOffset == DiscoveryData::ManufacturerOffset + 3 &&
                  DiscoveryData::ModelOffset == DiscoveryData::FamilyOffset + 2 &&
                  DiscoveryData::VersionOffset == DiscoveryData::ModelOffset + 2 &&
                  DiscoveryData::CategoriesOffset == DiscoveryData::VersionOffset + 4 &&
                  DiscoveryData::ReceiveSizeOffset == DiscoveryData::CategoriesOffset + 1 &&
                  DiscoveryData::EndOffset == DiscoveryData::ReceiveSizeOffset + 4 &&
                  DiscoveryData::EndOffset - DiscoveryData::ManufacturerOffset == 16,
              "the word-wise reading and writing below follow this layout");

constexpr uint64_t SevenBitLanes = 0x7F7F7F7F7F7F7F7Full;

/** The 16 body bytes from offset 14, each masked to 7 bits, first byte lowest in low. */
void loadBody(const uint8_t* message, uint64_t& low, uint64_t& high)
{
    const uint8_t* p = message + DiscoveryData::ManufacturerOffset;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
#else
    low = high = 0;
    for (int i = 0; i < 8; ++i) {
        low |= static_cast<uint64_t>(p[i]) << (8 * i);
        high |= static_cast<uint64_t>(p[8 + i]) << (8 * i);
    }
#endif
    low &= SevenBitLanes;
    high &= SevenBitLanes;
}

void storeBody(uint8_t* message, uint64_t low, uint64_t high)
{
    uint8_t* p = message + DiscoveryData::ManufacturerOffset;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &low, sizeof low);
    std::memcpy(p + 8, &high, sizeof high);
#else
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(low >> (8 * i));
        p[8 + i] = static_cast<uint8_t>(high >> (8 * i));
    }
#endif
}

/** Four 7-bit groups, one per byte lane (first group lowest), closed up into 28 bits. */
uint32_t closeGroups(uint32_t v)
{
    return (v & 0x7Fu) | (v >> 1 & 0x3F80u) | (v >> 2 & 0x1FC000u) | (v >> 3 & 0xFE00000u);
}

/** The low 28 bits spread into four 7-bit groups, one per byte lane. */
uint32_t spreadGroups(uint32_t v)
{
    return (v & 0x7Fu) | (v << 1 & 0x7F00u) | (v << 2 & 0x7F0000u) | (v << 3 & 0x7F000000u);
}

}  // namespace

bool DiscoveryData::operator==(const DiscoveryData& other) const
{
    return manufacturer == other.manufacturer && family == other.family && model == other.model
           && version == other.version && categories == other.categories && receiveSize == other.receiveSize;
}

DiscoveryData DiscoveryData::masked() const
{
    DiscoveryData copy = *this;
    copy.manufacturer &= 0x7F7F7F;
    copy.family &= 0x7F7F;
    copy.model &= 0x7F7F;
    copy.version &= 0x7F7F7F7F;
    return copy;
}

DiscoveryData DiscoveryData::read(const MIDICIMessage& message)
{
    DiscoveryData data;
    if (message.size() >= EndOffset) {
        // The usual case: every field is there, read as two words of eight
        // bytes (offsets 14 to 21 and 22 to 29) without a bounds check per byte.
        uint64_t low, high;
        loadBody(message.data(), low, high);
        data.manufacturer = __builtin_bswap32(static_cast<uint32_t>(low) << 8);  // first byte highest
        data.family = static_cast<uint16_t>(low >> 24);
        data.model = static_cast<uint16_t>(low >> 40);
        data.version = static_cast<uint32_t>(low >> 56) | static_cast<uint32_t>(high) << 8;
        data.categories = static_cast<uint8_t>(high >> 24);
        data.receiveSize = closeGroups(static_cast<uint32_t>(high >> 32));
        return data;
    }
    // The SysEx ID is kept in wire order with the first byte highest.
    data.manufacturer = static_cast<uint32_t>(message.at(ManufacturerOffset) & 0x7F) << 16
                        | static_cast<uint32_t>(message.at(ManufacturerOffset + 1) & 0x7F) << 8
                        | static_cast<uint32_t>(message.at(ManufacturerOffset + 2) & 0x7F);
    data.family = static_cast<uint16_t>(readLanes(message, FamilyOffset, 2));
    data.model = static_cast<uint16_t>(readLanes(message, ModelOffset, 2));
    data.version = readLanes(message, VersionOffset, 4);
    data.categories = message.at(CategoriesOffset) & 0x7F;
    data.receiveSize = read28(message, ReceiveSizeOffset);
    return data;
}

bool DiscoveryData::write(MIDICIMessageBuffer& buffer) const
{
    if (buffer.size() < EndOffset)
        return false;
    const uint32_t sysExID = __builtin_bswap32(manufacturer) >> 8;  // wire order: first byte lowest
    const uint64_t low = (sysExID & 0xFFFFFFu) | static_cast<uint64_t>(family) << 24 |
                         static_cast<uint64_t>(model) << 40 | static_cast<uint64_t>(version) << 56;
    const uint64_t high = version >> 8 | static_cast<uint64_t>(categories) << 24 |
                          static_cast<uint64_t>(spreadGroups(receiveSize)) << 32;
    storeBody(buffer.data(), low & SevenBitLanes, high & SevenBitLanes);
    return true;
}

}  // namespace Pk

// Reading and writing the Discovery data of a Discovery or Reply to Discovery.
#include "midici/DiscoveryData.h"

#include "midici/MIDICIMessage.h"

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

void writeLanes(MIDICIMessageBuffer& buffer, uint32_t value, int offset, int count)
{
    for (int i = 0; i < count; ++i)
        buffer.put(offset + i, static_cast<uint8_t>((value >> (8 * i)) & 0x7F));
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
    buffer.put(ManufacturerOffset, static_cast<uint8_t>((manufacturer >> 16) & 0x7F));
    buffer.put(ManufacturerOffset + 1, static_cast<uint8_t>((manufacturer >> 8) & 0x7F));
    buffer.put(ManufacturerOffset + 2, static_cast<uint8_t>(manufacturer & 0x7F));
    writeLanes(buffer, family, FamilyOffset, 2);
    writeLanes(buffer, model, ModelOffset, 2);
    writeLanes(buffer, version, VersionOffset, 4);
    buffer.put(CategoriesOffset, categories & 0x7F);
    write28(buffer, receiveSize, ReceiveSizeOffset);
    return true;
}

}  // namespace Pk

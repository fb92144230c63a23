// Reading and writing the Discovery data of a Discovery or Reply to Discovery.
#include "midici/DiscoveryData.h"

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
        // The usual case: every field is there, read without a bounds check per byte.
        const uint8_t* p = message.data();
        auto lanes = [p](int offset, int count) {
            uint32_t value = 0;
            for (int i = 0; i < count; ++i)
                value |= static_cast<uint32_t>(p[offset + i] & 0x7F) << (8 * i);
            return value;
        };
        data.manufacturer = static_cast<uint32_t>(p[ManufacturerOffset] & 0x7F) << 16 |
                            static_cast<uint32_t>(p[ManufacturerOffset + 1] & 0x7F) << 8 |
                            static_cast<uint32_t>(p[ManufacturerOffset + 2] & 0x7F);
        data.family = static_cast<uint16_t>(lanes(FamilyOffset, 2));
        data.model = static_cast<uint16_t>(lanes(ModelOffset, 2));
        data.version = lanes(VersionOffset, 4);
        data.categories = p[CategoriesOffset] & 0x7F;
        data.receiveSize = 0;
        for (int i = 0; i < 4; ++i)
            data.receiveSize |= static_cast<uint32_t>(p[ReceiveSizeOffset + i] & 0x7F) << (7 * i);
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
    uint8_t* p = buffer.data();
    auto lanes = [p](uint32_t value, int offset, int count) {
        for (int i = 0; i < count; ++i, value >>= 8)
            p[offset + i] = static_cast<uint8_t>(value & 0x7F);
    };
    p[ManufacturerOffset] = static_cast<uint8_t>((manufacturer >> 16) & 0x7F);
    p[ManufacturerOffset + 1] = static_cast<uint8_t>((manufacturer >> 8) & 0x7F);
    p[ManufacturerOffset + 2] = static_cast<uint8_t>(manufacturer & 0x7F);
    lanes(family, FamilyOffset, 2);
    lanes(model, ModelOffset, 2);
    lanes(version, VersionOffset, 4);
    p[CategoriesOffset] = categories & 0x7F;
    for (int i = 0; i < 4; ++i)
        p[ReceiveSizeOffset + i] = static_cast<uint8_t>((receiveSize >> (7 * i)) & 0x7F);
    return true;
}

}  // namespace Pk

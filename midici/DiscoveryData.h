// DiscoveryData: the identity a Discovery and a Reply to Discovery carry
// (manufacturer, family, model, version, categories, receivable SysEx size),
// kept for the local device and for every remote device, with its reader and
// writer for the message body. A plain value; the owner guards it.
#pragma once

#include <cstdint>

namespace Pk {

class MIDICIMessage;
class MIDICIMessageBuffer;

/** Bits of the categories byte. */
namespace MIDICICategory {
constexpr uint8_t ProtocolNegotiation = 0x02;
constexpr uint8_t ProfileConfiguration = 0x04;
constexpr uint8_t PropertyExchange = 0x08;
}  // namespace MIDICICategory

struct DiscoveryData {
    /** The three SysEx ID bytes packed as byte1 << 16 | byte2 << 8 | byte3 (7 bits each). */
    uint32_t manufacturer = 0;
    /** Two 7-bit bytes, each in its own 8-bit lane, least significant first. */
    uint16_t family = 0;
    uint16_t model = 0;
    /** Four 7-bit bytes, each in its own 8-bit lane, least significant first. */
    uint32_t version = 0;
    uint8_t categories = 0;
    /** Receivable maximum SysEx size, 28 bits. */
    uint32_t receiveSize = 0;

    /** Offsets of the fields in a Discovery or Reply to Discovery. */
    static constexpr int ManufacturerOffset = 14;
    static constexpr int FamilyOffset = 17;
    static constexpr int ModelOffset = 19;
    static constexpr int VersionOffset = 21;
    static constexpr int CategoriesOffset = 25;
    static constexpr int ReceiveSizeOffset = 26;
    /** One past the last byte: where a version 2 message's extra fields begin. */
    static constexpr int EndOffset = 30;

    bool operator==(const DiscoveryData& other) const;
    bool operator!=(const DiscoveryData& other) const { return !(*this == other); }

    /** A copy with manufacturer, family, model and version masked to their 7-bit lanes. */
    DiscoveryData masked() const;

    /** Reads offsets 14 to 29; bytes past the message's end read as 0, every byte is masked to 7 bits. */
    static DiscoveryData read(const MIDICIMessage& message);
    /** Writes offsets 14 to 29, each lane masked to 7 bits; false when the buffer is shorter than 30 bytes. */
    bool write(MIDICIMessageBuffer& buffer) const;
};

}  // namespace Pk

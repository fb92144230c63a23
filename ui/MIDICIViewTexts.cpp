/*
 * Formats the fields of a remote device's identity as display text and parses the same formats
 * back from user input. Parsing happens in three layers. words splits on blanks and tabs,
 * parseNumber checks one word, and parseNumbers or parseManufacturerId check the count and range
 * before packing bytes into an integer. The value functions and their parse counterparts use the
 * same byte order, so text produced by one can be read back by the other.
 */
#include "ui/MIDICIViewTexts.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "midi/MidiManufacturers.h"
#include "midi/MidiSysExAssembler.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDICIText.h"

namespace KeloUI {

using Kelo::KString;

namespace MIDICIViewTexts {

int minimumSysExSize()
{
    return Pk::MIDI2Device::MinimumReceiveSize;
}

int maximumSysExSize()
{
    return Pk::MidiSysExAssembler::maxMessageSize;
}

bool isValidSysExSize(int64_t size)
{
    // Both bounds are inclusive, so the smallest and the largest accepted sizes are themselves
    // valid.
    return size >= minimumSysExSize() && size <= maximumSysExSize();
}

KString headerText(const RemoteDeviceSnapshot* device)
{
    if (!device)
        return "(removed)";
    KString text = "MUID: " + Pk::muidToText(device->muid);
    // A friendly name replaces the model and manufacturer entirely rather than being added to
    // them.
    if (device->friendlyName.isNotEmpty())
        return text + " " + device->friendlyName;
    if (device->model.isNotEmpty())
        text += " " + device->model;
    if (device->manufacturer.isNotEmpty())
        text += " (" + device->manufacturer + ")";
    return text;
}

KString discoverySummary(const RemoteDeviceSnapshot* device)
{
    if (!device)
        return "(none)";
    if (device->friendlyName.isNotEmpty())
        return device->friendlyName;
    KString text = Pk::manufacturerName(device->data.manufacturer, true);
    // The model is added only to short names. A 29-character name gets the suffix, while a
    // 30-character name is shown alone.
    if (text.length() < 30)
        text += KString::formatted(": model:0x%X", static_cast<unsigned>(device->data.model));
    return text;
}

KString muidValue(Pk::muid_t muid)
{
    return KString::formatted("0x%07X", static_cast<unsigned>(muid));
}

KString manufacturerNameValue(uint32_t id)
{
    KString name = Pk::manufacturerName(id, false);
    return name.isEmpty() ? KString("(unknown)") : name;
}

KString manufacturerIdValue(uint32_t id)
{
    return Pk::formatManufacturerId(id, false);
}

KString twoByteValue(uint16_t value)
{
    // Each byte is masked to 7 bits, so the value 0x0102 shows as "0x01 0x02".
    return KString::formatted("0x%02X 0x%02X", (value >> 8) & 0x7F, value & 0x7F);
}

KString categoriesValue(uint8_t categories)
{
    return KString::formatted("0x%02X", categories);
}

KString categoriesInfo(uint8_t categories)
{
    char bits[9];
    // Bits are written from most significant to least, so 0x0C gives "00001100".
    for (int bit = 7; bit >= 0; --bit)
        bits[7 - bit] = (categories >> bit) & 1 ? '1' : '0';
    bits[8] = 0;
    return KString(bits) + ": " + Pk::categoriesToText(categories);
}

KString versionValue(uint32_t version)
{
    return KString::formatted("0x%02X 0x%02X 0x%02X 0x%02X", version & 0x7F, (version >> 8) & 0x7F,
                              (version >> 16) & 0x7F, (version >> 24) & 0x7F);
}

KString versionInfo(uint32_t version)
{
    return KString::formatted("%d.%d.%d.%d", version & 0x7F, (version >> 8) & 0x7F, (version >> 16) & 0x7F,
                              (version >> 24) & 0x7F);
}

namespace {

/** The blank-separated words of text. */
std::vector<std::string> words(const KString& text)
{
    std::vector<std::string> result;
    std::string current;
    for (const char* p = text.c_str(); *p; ++p) {
        // Runs of blanks or tabs never produce empty words, because a word is pushed only when it
        // has characters.
        if (*p == ' ' || *p == '\t') {
            if (!current.empty())
                result.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        result.push_back(current);
    return result;
}

/** A decimal number, or a hexadecimal one with "0x" (hex forces base 16 when hexOnly). */
bool parseNumber(const std::string& word, bool hexOnly, int64_t& value)
{
    std::string digits = word;
    int base = hexOnly ? 16 : 10;
    // The prefix is stripped only when digits follow it, so "0x" alone stays as it is and then
    // fails on 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Ten digits at most keep strtoll far from overflow: ten hex digits fit in 40 bits.
    if (digits.empty() || digits.size() > 10)
        return false;
    for (char c : digits) {
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok)
            return false;
    }
    value = std::strtoll(digits.c_str(), nullptr, base);
    return true;
}

}  // namespace

bool parseManufacturerId(const KString& text, uint32_t& id)
{
    const std::vector<std::string> list = words(text);
    std::vector<int64_t> bytes;
    for (const std::string& word : list) {
        int64_t value = 0;
        // Every word is read as hex even without "0x", so "41" means 0x41.
        if (!parseNumber(word, true, value) || value > 0xFF)
            return false;
        bytes.push_back(value);
    }
    if (bytes.size() == 1) {
        if (bytes[0] < 1 || bytes[0] > 0x7F)
            return false;
        // A one-byte ID goes into bits 16 to 23: "41" becomes 0x410000.
        id = static_cast<uint32_t>(bytes[0]) << 16;
        return true;
    }
    if (bytes.size() == 3) {
        if (bytes[0] != 0 || bytes[1] > 0x7F || bytes[2] > 0x7F)
            return false;
        // A three-byte ID needs a zero first byte and keeps the other two as the low 16 bits: "00
        // 21 09" becomes 0x2109.
        id = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        return true;
    }
    return false;
}

bool parseNumbers(const KString& text, int count, int64_t minimum, int64_t maximum, std::vector<int64_t>& numbers)
{
    const std::vector<std::string> list = words(text);
    // The word count is checked before any number is parsed, so "1 2 3" asked for two numbers
    // fails at once.
    if (static_cast<int>(list.size()) != count)
        return false;
    numbers.clear();
    for (const std::string& word : list) {
        int64_t value = 0;
        if (!parseNumber(word, false, value) || value < minimum || value > maximum)
            return false;
        numbers.push_back(value);
    }
    return true;
}

bool parseTwoByteValue(const KString& text, uint16_t& value)
{
    std::vector<int64_t> numbers;
    if (!parseNumbers(text, 2, 0, 127, numbers))
        return false;
    // The first number is the high byte, the inverse of twoByteValue: "1 2" becomes 0x0102.
    value = static_cast<uint16_t>(numbers[0] << 8 | numbers[1]);
    return true;
}

bool parseVersion(const KString& text, uint32_t& version)
{
    std::vector<int64_t> numbers;
    if (!parseNumbers(text, 4, 0, 127, numbers))
        return false;
    // The first number goes into the lowest byte, the inverse of versionValue: "1 2 3 4" becomes
    // 0x04030201.
    version = static_cast<uint32_t>(numbers[0] | numbers[1] << 8 | numbers[2] << 16 | numbers[3] << 24);
    return true;
}

bool parseSysExSize(const KString& text, uint32_t& size)
{
    std::vector<int64_t> numbers;
    if (!parseNumbers(text, 1, minimumSysExSize(), maximumSysExSize(), numbers))
        return false;
    size = static_cast<uint32_t>(numbers[0]);
    return true;
}

}  // namespace MIDICIViewTexts

}  // namespace KeloUI

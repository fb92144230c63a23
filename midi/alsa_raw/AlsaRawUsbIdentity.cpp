/*
 * Finds a USB sound card's bus location, serial and manufacturer from small text files. The card's
 * usbbus entry under procRoot gives the bus number. The long name gives the port path after "at
 * usb-". The sysRoot directory named bus-path holds the serial and manufacturer. Each read is
 * bounded, and a missing, unreadable or oversized file gives an empty string.
 */
#include "midi/alsa_raw/AlsaRawUsbIdentity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using Kelo::KString;

namespace Pk {

KString readBoundedTextFile(const KString& path, int limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return KString();
    // One byte more than the limit tells an over-long file from one that fits.
    KString text;
    char buffer[usbTextLimit + 1];
    // The capacity is limit + 1, but never more than the stack buffer holds.
    const int capacity = limit < usbTextLimit ? limit + 1 : usbTextLimit + 1;
    int total = 0;
    bool failed = false;
    while (total < capacity) {
        const ssize_t n = ::read(fd, buffer + total, static_cast<size_t>(capacity - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<int>(n);
    }
    ::close(fd);
    // A read error, a file longer than limit, or a read that filled the capacity all give an empty
    // string.
    if (failed || total > limit || total >= capacity)
        return KString();
    return KString::fromBytes(buffer, total);
}

KString usbLocationOf(const KString& usbbusText, const KString& longName)
{
    int bus = 0;
    // Up to three leading digits form the bus number: "003" gives 3. No digits, or bus 0, gives no
    // location.
    for (int i = 0; i < 3 && i < usbbusText.length(); ++i) {
        const char c = usbbusText[i];
        if (c < '0' || c > '9')
            break;
        bus = bus * 10 + (c - '0');
    }
    if (bus <= 0)
        return KString();
    const int at = longName.indexOf("at usb-");
    if (at < 0)
        return KString();
    // Searching from 8 past "at" skips "at usb-" and the first character after it. In "at
    // usb-0000:00:14.0-2, full speed" the dash found is the one before "2", so the path is "2".
    // With bus 3 this gives "USB 3-2".
    const int dash = longName.indexOf('-', at + 8);
    if (dash < 0)
        return KString();
    int end = dash + 1;
    while (end < longName.length() && ((longName[end] >= '0' && longName[end] <= '9') || longName[end] == '.'))
        ++end;
    const KString path = longName.mid(dash + 1, end - dash - 1);
    // A path is a port number, then ".port" per hub: it never starts with a dot.
    if (path.isEmpty() || path[0] == '.')
        return KString();
    return KString::formatted("USB %d-%s", bus, path.c_str());
}

AlsaRawUsbIdentity readUsbIdentity(int card, const KString& longName, const KString& procRoot,
                                   const KString& sysRoot)
{
    AlsaRawUsbIdentity identity;
    const KString usbbus = readBoundedTextFile(procRoot + KString::formatted("/card%d/usbbus", card));
    identity.location = usbLocationOf(usbbus, longName);
    // Without a USB location no further files are read, and the serial and manufacturer stay
    // empty.
    if (!identity.location.startsWith("USB "))
        return identity;
    // mid(4) drops "USB ", so "USB 3-2" reads sysRoot/3-2/serial and sysRoot/3-2/manufacturer.
    const KString device = sysRoot + "/" + identity.location.mid(4);
    identity.serial = readBoundedTextFile(device + "/serial").trimmed();
    identity.manufacturer = readBoundedTextFile(device + "/manufacturer").trimmed();
    return identity;
}

}  // namespace Pk

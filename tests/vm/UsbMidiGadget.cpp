/*
 * Builds, binds, unbinds and tears down a USB MIDI gadget by making directories, attribute files
 * and one symlink under the kernel's configfs gadget tree. create() lays the tree out once and
 * records its directory in root. plug(), setGadgetCardIndex() and remove() build their paths from
 * root. plug() writes the controller name from findUdc() into the UDC attribute, and unplug()
 * writes an empty line there. A failing step goes through fail(), which stores the message with
 * its strerror text in error and returns false, so steps chain with || and stop at the first
 * failure.
 */
#include "UsbMidiGadget.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const gadgetRoot = "/sys/kernel/config/usb_gadget/";
const char* const configName = "configs/c.1";
const char* const functionName = "functions/midi.usb0";

}  // namespace

UsbMidiGadget::UsbMidiGadget(std::string name, std::string product, int ports)
    : gadgetName(std::move(name)), productName(std::move(product)), portCount(ports)
{
}

UsbMidiGadget::~UsbMidiGadget()
{
    remove();
}

std::string UsbMidiGadget::gadgetCardId() const
{
    // ALSA card IDs are up to 15 letters and digits.
    std::string id = "G";
    // Only letters and digits are kept, and the cap counts the leading "G", so at most 14
    // characters of the name remain: "kelo-raw" gives "Gkeloraw".
    for (char c : gadgetName)
        if (std::isalnum(static_cast<unsigned char>(c)) && id.size() < 15)
            id += c;
    return id;
}

std::string UsbMidiGadget::findUdc()
{
    std::string found;
    if (DIR* dir = opendir("/sys/class/udc")) {
        while (dirent* entry = readdir(dir)) {
            // Keeps the smallest name by string comparison rather than the first one readdir
            // returns, so the choice does not depend on directory order; "." and ".." and other
            // dot names are skipped.
            if (entry->d_name[0] != '.' && (found.empty() || found > entry->d_name))
                found = entry->d_name;
        }
        closedir(dir);
    }
    return found;
}

bool UsbMidiGadget::fail(const std::string& what, int errorNumber)
{
    error = what + ": " + std::strerror(errorNumber);
    return false;
}

bool UsbMidiGadget::makeDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create " + path, errno);
    return true;
}

// configfs attributes take one write() each; the write's result is the
// kernel's verdict on the value (binding to a UDC fails there, not on open).
bool UsbMidiGadget::writeAttribute(const std::string& path, const std::string& value)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + path, errno);
    std::string line = value + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    // errno is saved before close(), because close() may overwrite it.
    int writeError = errno;
    close(fd);
    // A short write has no errno of its own, so it is reported as EIO.
    if (written != static_cast<ssize_t>(line.size()))
        return fail("cannot write \"" + value + "\" to " + path, written < 0 ? writeError : EIO);
    return true;
}

bool UsbMidiGadget::create()
{
    // A built tree is reused, so plug() and setGadgetCardIndex() can both call this again.
    if (!root.empty())
        return true;
    std::string dir = gadgetRoot + gadgetName + "/";
    struct stat st;
    if (stat(gadgetRoot, &st) != 0)
        return fail(std::string(gadgetRoot) + " is missing (configfs or libcomposite not loaded)", errno);
    if (!makeDirectory(dir))
        return false;
    root = dir;  // from here on remove() cleans up whatever was made

    // The Linux Foundation's vendor ID with its "multifunction composite
    // gadget" product ID, as the kernel's own gadget examples use.
    const std::string strings = dir + "strings/0x409/";
    const std::string config = dir + configName + "/";
    const std::string function = dir + functionName + "/";
    if (!writeAttribute(dir + "idVendor", "0x1d6b") || !writeAttribute(dir + "idProduct", "0x0104")
        || !makeDirectory(strings) || !writeAttribute(strings + "manufacturer", "Kelo Test")
        || !writeAttribute(strings + "product", productName)
        || !writeAttribute(strings + "serialnumber", gadgetName) || !makeDirectory(config)
        || !makeDirectory(config + "strings/0x409")
        || !writeAttribute(config + "strings/0x409/configuration", "MIDI")
        || !makeDirectory(function)
        || !writeAttribute(function + "id", gadgetCardId())
        || !writeAttribute(function + "in_ports", std::to_string(portCount))
        || !writeAttribute(function + "out_ports", std::to_string(portCount)))
        return false;
    std::string link = config + "midi.usb0";
    // The target is the function directory without its trailing slash. EEXIST is accepted like the
    // EEXIST in makeDirectory, so a tree left by an earlier run is reused.
    if (symlink(function.substr(0, function.size() - 1).c_str(), link.c_str()) != 0 && errno != EEXIST)
        return fail("cannot link " + link, errno);
    return true;
}

bool UsbMidiGadget::plug()
{
    if (plugged)
        return true;
    if (!create())
        return false;
    std::string udc = findUdc();
    if (udc.empty())
        return fail("no USB device controller in /sys/class/udc (dummy_hcd not loaded)", ENODEV);
    if (!writeAttribute(root + "UDC", udc))
        return false;
    // Set only after the kernel accepted the UDC name, so a failed bind leaves the gadget
    // unplugged and plug() may be retried.
    plugged = true;
    return true;
}

bool UsbMidiGadget::setGadgetCardIndex(int index)
{
    if (plugged) {
        error = "the card index is set while the device is unplugged";
        return false;
    }
    if (!create())
        return false;
    // The function's settings are locked while a configuration links it.
    const std::string link = root + configName + "/midi.usb0";
    const std::string function = root + functionName;
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        return fail("cannot unlink " + link, errno);
    // The result is held until the link is restored, so a rejected index still leaves the function
    // linked and plug() still works.
    const bool written = writeAttribute(function + "/index", std::to_string(index));
    if (symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST)
        return fail("cannot link " + link, errno);
    return written;
}

bool UsbMidiGadget::unplug()
{
    if (!plugged)
        return true;
    // An empty line unbinds the gadget.
    if (!writeAttribute(root + "UDC", ""))
        return false;
    // Stays true if the unbind write fails, so remove() does not delete a tree that is still
    // bound.
    plugged = false;
    return true;
}

void UsbMidiGadget::remove()
{
    if (root.empty())
        return;
    // Return values are ignored from here on, so a tree that create() left half-built is still
    // removed as far as it goes.
    unplug();
    // configfs removes a tree bottom-up: the link, then each group directory.
    unlink((root + configName + "/midi.usb0").c_str());
    for (const std::string& dir : {root + configName + "/strings/0x409", root + configName,
                                   root + functionName, root + "strings/0x409", root})
        rmdir(dir.c_str());
    // Cleared so that a later create() builds the tree anew and the destructor's second call does
    // nothing.
    root.clear();
}

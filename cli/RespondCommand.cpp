/*
 * Runs a MIDI-CI Responder that answers on an input and output pair until interrupted or until
 * --duration passes. Identity, profiles and properties come from optional JSON files: readIdentity
 * and readProfiles validate them, and numberMember checks each number. run's configure callback
 * applies them to the device through openPair. ErrorLines forwards engine error messages to
 * standard error, only for the length of the wait.
 */
#include "cli/RespondCommand.h"

#include <cstdlib>
#include <mutex>

#include "cli/DiscoverCommand.h"
#include "foundation/log/KLog.h"
#include "midici/DiscoveryData.h"

namespace KeloCli {

using Kelo::KString;
using Kelo::KVar;

namespace {

// On failure error names the file and carries the loader's message.
bool loadJson(const std::string& path, KVar& document, std::string& error)
{
    const Kelo::KResult result = document.loadFile(KString(path.c_str()));
    if (result.failed()) {
        error = "'" + path + "': " + result.message.c_str();
        return false;
    }
    return true;
}

/** The member as a whole number in [0, maximum]; absent members keep value. */
bool numberMember(const KVar& object, const char* name, int64_t maximum, int64_t& value, std::string& error)
{
    // An absent member leaves value at the caller's default, so a partial identity file keeps the
    // other fields.
    const KVar* member = object.member(name);
    if (!member)
        return true;
    const double number = member->toDouble();
    if (member->kind() != KVar::KindInt && member->kind() != KVar::KindInt64 && member->kind() != KVar::KindDouble) {
        error = std::string("\"") + name + "\" is not a number";
        return false;
    }
    // Rejects negatives, values above maximum and fractions: 1.5 can never equal the whole number
    // toInt64 gives.
    if (number < 0 || number > static_cast<double>(maximum) || number != static_cast<double>(member->toInt64())) {
        error = std::string("\"") + name + "\" is out of range (0 to " + std::to_string(maximum) + ")";
        return false;
    }
    value = member->toInt64();
    return true;
}

/**
 * While the Responder runs, the engine's error lines (a sequencer input
 * overflow, a port that fails) go to standard error as they are, from any
 * thread. With KELO_CI_DEBUG every engine line goes there already.
 */
class ErrorLines : public Kelo::ErrorMessageCallback {
public:
    explicit ErrorLines(std::ostream& err) : err(err)
    {
        // Registers only when KELO_CI_DEBUG is unset, since with it set the engine lines reach
        // standard error already.
        if (!std::getenv("KELO_CI_DEBUG"))
            add(this);
    }
    ~ErrorLines() override { remove(this); }
    void errorMessage(int kind, const KString& text) override
    {
        // Warnings and other kinds are dropped.
        if (kind != Kelo::KindError)
            return;
        // Lines may come from any thread; the lock keeps each one whole on its own line.
        std::lock_guard<std::mutex> guard(mutex);
        err << text.c_str() << '\n' << std::flush;
    }

private:
    std::ostream& err;
    std::mutex mutex;
};

}  // namespace

bool RespondCommand::readIdentity(const std::string& path, Pk::DiscoveryData& data, std::string& name,
                                  std::string& error)
{
    KVar document;
    if (!loadJson(path, document, error))
        return false;
    if (!document.isObject()) {
        error = "'" + path + "': the identity is not a JSON object";
        return false;
    }
    // Starting from data's fields makes absent members keep the caller's values.
    int64_t manufacturer = data.manufacturer, family = data.family, model = data.model, version = data.version,
            receiveSize = data.receiveSize;
    std::string problem;
    // Stops at the first bad member; problem holds its message.
    if (!numberMember(document, "manufacturer", 0x7F7F7F, manufacturer, problem)
        || !numberMember(document, "family", 0x3FFF, family, problem)
        || !numberMember(document, "model", 0x3FFF, model, problem)
        || !numberMember(document, "version", 0x0FFFFFFF, version, problem)
        || !numberMember(document, "receiveSize", 0x0FFFFFFF, receiveSize, problem)) {
        error = "'" + path + "': " + problem;
        return false;
    }
    // Checked after the range checks, so an absent receiveSize keeps the caller's value only if
    // that is at least 128.
    if (receiveSize < 128) {
        error = "'" + path + "': \"receiveSize\" is below 128";
        return false;
    }
    data.manufacturer = static_cast<uint32_t>(manufacturer);
    data.family = static_cast<uint16_t>(family);
    data.model = static_cast<uint16_t>(model);
    data.version = static_cast<uint32_t>(version);
    data.receiveSize = static_cast<uint32_t>(receiveSize);
    name = document.memberText("name").c_str();
    return true;
}

bool RespondCommand::readProfiles(const std::string& path, Pk::MIDICIProfileList& list, std::string& error)
{
    KVar document;
    if (!loadJson(path, document, error))
        return false;
    if (!document.isArray()) {
        error = "'" + path + "': the profiles are not a JSON array";
        return false;
    }
    for (int i = 0; i < document.count(); ++i) {
        const KVar& entry = document.item(i);
        const KVar* id = entry.member("id");
        const std::string where = "'" + path + "': profile " + std::to_string(i + 1);
        // Each entry must be an object with an id array of exactly Size items; where numbers
        // entries from 1.
        if (!entry.isObject() || !id || !id->isArray() || id->count() != Pk::MIDICIProfileId::Size) {
            error = where + ": \"id\" is not an array of five bytes";
            return false;
        }
        Pk::MIDICIProfileId profile;
        for (int b = 0; b < Pk::MIDICIProfileId::Size; ++b) {
            const int value = id->item(b).toInt();
            if (value < 0 || value > 0x7F) {
                error = where + ": \"id\" bytes are 0 to 127";
                return false;
            }
            profile.bytes[b] = static_cast<uint8_t>(value);
        }
        // A profile is only added through its channel lists: an entry without availableChannels or
        // enabledChannels adds nothing, and a member that is not an array is passed over.
        for (const char* key : {"availableChannels", "enabledChannels"}) {
            const KVar* channels = entry.member(key);
            if (!channels)
                continue;
            for (int c = 0; channels->isArray() && c < channels->count(); ++c) {
                const int channel = channels->item(c).toInt();
                if (!Pk::MIDICIChannels::isValid(channel)) {
                    error = where + ": channel " + std::to_string(channel) + " (0 to 15 or 127)";
                    return false;
                }
                // Channels from enabledChannels are added as enabled, those from availableChannels
                // as not enabled; a channel in both lists goes through addOrUpdate twice, in that
                // order.
                auto state = list.addOrUpdate(profile, channel, std::string(key) == "enabledChannels");
                if (state && entry.memberText("name").isNotEmpty())
                    state->setName(entry.memberText("name"));
            }
        }
    }
    return true;
}

int RespondCommand::run(CliContext& context)
{
    long duration = 0;
    if (!context.args.number("--duration", 0, 1, 86400000, duration))
        return context.fail(ExitBadUsage, context.args.error());
    Pk::DiscoveryData identity;
    // Defaults used when no --identity file is given or it leaves members out.
    identity.manufacturer = 0x002A1C;
    identity.family = 1;
    identity.model = 1;
    identity.version = 1;
    identity.receiveSize = 512;
    std::string name, error;
    if (context.args.has("--identity") && !readIdentity(context.args.value("--identity"), identity, name, error))
        return context.fail(ExitBadUsage, error);
    KVar properties;
    if (context.args.has("--properties")) {
        if (!loadJson(context.args.value("--properties"), properties, error))
            return context.fail(ExitBadUsage, error);
        if (!properties.isObject())
            return context.fail(ExitBadUsage, "'" + context.args.value("--properties") + "': not a JSON object");
    }
    bool profilesOk = true;
    // Handed to openPair with the device; the categories from the device's own discovery data are
    // kept, since readIdentity reads no categories.
    auto configure = [&](Pk::MIDI2Device& device) {
        if (!name.empty())
            device.setName(KString(name.c_str()));
        Pk::DiscoveryData data = device.identity().discoveryData();
        identity.categories = data.categories;
        device.setDiscoveryData(identity);
        if (context.args.has("--properties"))
            device.identity().properties().replaceAll(properties);
        if (context.args.has("--profiles"))
            profilesOk = readProfiles(context.args.value("--profiles"), device.identity().profiles(), error);
    };
    if (!context.openPair(false, configure))
        return context.fail();
    if (!profilesOk)
        return context.fail(ExitBadUsage, error);
    Pk::MIDI2Device* device = context.session.device();
    const std::string muid = DiscoverCommand::muidText(device->getMUID());
    context.output.errorStream() << "kelo-ci respond: " << device->getName().c_str() << " (MUID " << muid
                                 << ") answers on " << context.args.value("--in") << " / "
                                 << context.args.value("--out") << (duration ? "" : " until interrupted") << "\n"
                                 << std::flush;
    const auto until = duration ? CliWaiter::Clock::now() + std::chrono::milliseconds(duration)
                                : CliWaiter::Clock::now() + std::chrono::hours(24 * 365);
    {
        // Scoped to the wait, so engine errors are forwarded only while the Responder runs and the
        // callback is removed before the summary is written.
        ErrorLines errors(context.output.errorStream());
        context.waiter.sleepUntilStopped(until);
    }
    context.output.document().setMember("muid", KString(muid.c_str()));
    context.output.document().setMember("name", device->getName());
    context.output.line("Responder " + muid + " ended");
    return context.done();
}

}  // namespace KeloCli

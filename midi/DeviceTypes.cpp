/*
 * Holds one lazily created registry which, on start, asks each factory in a process-wide list for
 * a manager. It then forwards every settings and project call to those managers in factory order.
 */
#include "midi/DeviceTypes.h"

#include "foundation/log/KLog.h"

namespace Pk {

namespace {
DeviceTypes* instance = nullptr;
bool destroyed = false;

// The list is created on first use and never freed, so factories that register during static
// construction find it in any order.
Kelo::KList<DeviceTypes::Factory*>& factories()
{
    static auto* list = new Kelo::KList<DeviceTypes::Factory*>;
    return *list;
}
}  // namespace

DeviceTypes* DeviceTypes::getInstance()
{
    if (!instance) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate DeviceTypes!");
        instance = new DeviceTypes;
    }
    return instance;
}

bool DeviceTypes::exists()
{
    return instance != nullptr;
}

DeviceTypes::~DeviceTypes()
{
    if (instance == this) {
        instance = nullptr;
        destroyed = true;
    }
}

void DeviceTypes::registerFactory(Factory* factory)
{
    if (factory)
        factories().addIfAbsent(factory);
}

void DeviceTypes::unregisterFactory(Factory* factory)
{
    factories().remove(factory);
}

// Runs once, so factories registered after the first start get no manager; a factory that returns
// null adds nothing.
void DeviceTypes::start()
{
    if (started)
        return;
    started = true;
    for (Factory* f : factories())
        if (Manager* m = f->createManager())
            managers.add(m);
}

void DeviceTypes::saveSettings(Kelo::KIniFile& settings)
{
    for (Manager* m : managers)
        m->saveSettings(settings);
}

void DeviceTypes::loadSettings(const Kelo::KIniFile& settings)
{
    for (Manager* m : managers)
        m->loadSettings(settings);
}

void DeviceTypes::loadProjectConfig(const Kelo::KIniFile& project)
{
    for (Manager* m : managers)
        m->loadProjectConfig(project);
}

}  // namespace Pk

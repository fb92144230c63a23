// DeviceTypes: the registry of device-type managers, whose configuration the
// engine master and project loading pass through. Managers are made from the
// factories registered in a process-wide list when the registry starts. This
// program registers no factory, so the registry holds no manager and its
// settings calls do nothing; the registry exists so that the master's stages and
// the settings order stay the same when a device type is added.
#pragma once

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KString.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class DeviceTypes : public Kelo::AutoDelete {
public:
    /** One device type's manager: keeps its configuration in the settings and in projects. */
    class Manager {
    public:
        virtual ~Manager() = default;
        virtual Kelo::KString getName() const = 0;
        virtual int getTypeNumber() const = 0;
        virtual void saveSettings(Kelo::KIniFile& settings) {}
        virtual void loadSettings(const Kelo::KIniFile& settings) {}
        virtual void loadProjectConfig(const Kelo::KIniFile& project) {}
    };

    /** Makes the manager of one device type; register a static instance. */
    class Factory {
    public:
        virtual ~Factory() = default;
        virtual Manager* createManager() = 0;
    };

    static DeviceTypes* getInstance();
    static bool exists();
    ~DeviceTypes() override;

    /**
     * The way a device type joins the registry (a static factory registers
     * itself). No type registers in this program; kept as the registry's
     * interface, which the master's stages and settings order are built around.
     */
    static void registerFactory(Factory* factory);
    static void unregisterFactory(Factory* factory);

    /** Creates the managers of all registered factories (once). */
    void start();

    void saveSettings(Kelo::KIniFile& settings);
    void loadSettings(const Kelo::KIniFile& settings);
    void loadProjectConfig(const Kelo::KIniFile& project);

private:
    DeviceTypes() = default;

    Kelo::KOwnedList<Manager> managers;
    bool started = false;
};

}  // namespace Pk

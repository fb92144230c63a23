/*
 * Opens, closes and re-describes a backend port. The atomic open flag allows a check without
 * locking, while the port mutex serialises backendOpen, backendClose and the descriptor swap. The
 * factory's listener hears of each open, close and loss only after the port mutex is released. A
 * separate name mutex lets any thread read the copied display name while setDescriptor replaces
 * it.
 */
#include "midi/MidiDeviceBase.h"

#include "midi/MidiDeviceFactory.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

// A null descriptor is replaced by a default one. The direction is copied once, so a later
// setDescriptor never changes isInput.
MidiDeviceBase::MidiDeviceBase(MidiDeviceDescriptor* owned)
    : descriptor(owned ? owned : new MidiDeviceDescriptor()),
      inputFlag(descriptor->isInput),
      factoryRef(descriptor->factory),
      displayNameCopy(descriptor->displayName())
{
}

MidiDeviceBase::~MidiDeviceBase()
{
    delete descriptor;
}

int MidiDeviceBase::open(Kelo::KStringList* errors)
{
    if (isOpen())
        return 1;
    int result;
    {
        KMutexLock lock(portMutex);
        // This is checked again under the lock, so of two concurrent openers only one runs
        // backendOpen and the other returns 1.
        if (isOpen())
            return 1;
        result = backendOpen(errors);
        openFlag.store(result ? 1 : 0);  // a backend that marked itself open early and then failed
    }
    // onOpened and the listener run outside the port mutex.
    if (result) {
        onOpened();
        MidiDeviceFactory* factory = getFactory();
        if (MidiDeviceFactory::Listener* listener = factory ? factory->getListener() : nullptr)
            listener->deviceOpened(this);
    }
    return result;
}

void MidiDeviceBase::close()
{
    // The exchange makes one of several concurrent closers (the manager, a
    // backend thread reporting a lost device) the one that closes.
    if (openFlag.exchange(0) == 0)
        return;
    {
        KMutexLock lock(portMutex);
        backendClose();
    }
    resetAfterClose();
    MidiDeviceFactory* factory = getFactory();
    if (MidiDeviceFactory::Listener* listener = factory ? factory->getListener() : nullptr)
        listener->deviceClosed(this);
}

void MidiDeviceBase::deviceLost()
{
    if (!isOpen())
        return;
    // close already reports deviceClosed, so the listener hears deviceClosed first and then
    // deviceLost.
    close();
    MidiDeviceFactory* factory = getFactory();
    if (MidiDeviceFactory::Listener* listener = factory ? factory->getListener() : nullptr)
        listener->deviceLost(this);
}

void MidiDeviceBase::setDescriptor(const MidiDeviceDescriptor* replacement)
{
    if (!replacement || replacement->isEqual(descriptor))
        return;
    MidiDeviceDescriptor* previous;
    {
        KMutexLock lock(portMutex);
        previous = descriptor;
        descriptor = replacement->clone();
        factoryRef.store(descriptor->factory);
    }
    {
        KMutexLock lock(nameMutex);
        displayNameCopy = descriptor->displayName();
    }
    // The previous descriptor stays alive until descriptorChanged has returned.
    descriptorChanged(previous);
    delete previous;
}

KString MidiDeviceBase::getDisplayName() const
{
    KMutexLock lock(nameMutex);
    return displayNameCopy;
}

MidiDeviceFactory* MidiDeviceBase::getFactory() const
{
    return factoryRef.load();
}

}  // namespace Pk

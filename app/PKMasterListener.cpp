#include "app/PKMasterListener.h"

#include "app/TPKMaster.h"

namespace Pk {

Kelo::KListenerList<PKMasterListener>& PKMasterListener::listeners()
{
    // Lives until process exit so that listeners created by static
    // initialisation can register before any master exists.
    static auto* list = new Kelo::KListenerList<PKMasterListener>(Kelo::ListenerOrder::LatestFirst);
    return *list;
}

PKMasterListener::~PKMasterListener()
{
    removeMasterListener(this);
}

void PKMasterListener::addMasterListener(PKMasterListener* listener)
{
    if (!listener || masterWasDestroyed())
        return;
    listeners().add(listener);
}

void PKMasterListener::removeMasterListener(PKMasterListener* listener)
{
    listeners().remove(listener);
}

}  // namespace Pk

// How the factory's configuration and commands report a problem: through the
// engine master's log at error level while a master exists (the command line's
// own output), else through the reporting registry. Any thread.
#pragma once

#include "app/TPKMaster.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"

namespace Pk {

inline void reportFactoryError(const Kelo::KString& text)
{
    if (isMasterAlive())
        getMaster()->log(text, LogError);
    else
        Kelo::reportErrorText(text);
}

}  // namespace Pk

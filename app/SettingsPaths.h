// Linux path functions: where the user's settings live and which file is running.
#pragma once

#include "foundation/core/KString.h"

namespace Kelo {

/** "HOME"; without it the home directory of the account entry; without that "~". */
KString homeDirectory();
/** homeDirectory() + "/.Kelo" */
KString userSettingsDirectory();
/** With common "/etc/Kelo/" + fileName, otherwise userSettingsDirectory() + "/" + fileName. */
KString settingsPath(const KString& fileName, bool common);
/** Target of "/proc/self/exe"; "" when it cannot be read. */
KString executablePath();
/** Creates dir (and its parents) with mode 0700 where missing; true when it exists afterwards. */
bool makePrivateDirectory(const KString& dir);

}  // namespace Kelo

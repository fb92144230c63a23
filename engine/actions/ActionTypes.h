// The action types of this system and their registration.
#pragma once

namespace Pk {

/** Registers "None", "MIPo", "MRte", "Pres" and "EnDi"; the registry calls it on first use. */
void registerBuiltinActionTypes();

}  // namespace Pk

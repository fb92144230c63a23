// The engine master's translation engine: the engine library installs a factory
// in the master (a static initialiser of EngineMasterLink.cpp), so every master
// of a program that links the engine creates one engine at construction and
// deletes it during its shutdown.
#pragma once

namespace Pk {

class TTransEngine;

/** The engine of the master that exists, or null (no master, or shut down). Message thread. */
TTransEngine* getMasterEngine();

}  // namespace Pk

// MUIDGenerator: draws the MUID of a local device at random from 1 to 0x0FFFFEFF
// and rejects the MUID being replaced and every MUID already in use locally or
// by a known remote device.
//
// The process-wide random source is seeded once from the operating system
// (getrandom), so two copies of the program started at the same moment draw
// different MUIDs. Callable from any thread (the message thread on start and on
// the user's "new MUID", the MIDI delivery thread on invalidation and collision).
#pragma once

#include <cstdint>
#include <memory>

#include "midici/MUID.h"

namespace Pk {

/**
 * Which MUIDs are taken. The device factory implements it: isLocalMUID under its
 * device-list lock, isRemoteMUID under its remote-table lock, each taken only
 * for its own call, so the two are never held together.
 */
class MUIDOccupancy {
public:
    virtual ~MUIDOccupancy() = default;
    /** Some local device currently holds the MUID. */
    virtual bool isLocalMUID(muid_t muid) const = 0;
    /** A remote device record with that MUID exists. */
    virtual bool isRemoteMUID(muid_t muid) const = 0;
};

/** Candidates for a new MUID. */
class MUIDRandomSource {
public:
    virtual ~MUIDRandomSource() = default;
    /** A value from LowestRandomMUID to HighestRandomMUID inclusive. */
    virtual muid_t nextCandidate() = 0;

    /** The process-wide source: uniform, seeded once from getrandom; thread-safe. */
    static MUIDRandomSource& system();
    /** A new source of the same kind as system(), with its own seed from getrandom. */
    static std::unique_ptr<MUIDRandomSource> createSeeded();
};

class MUIDGenerator {
public:
    /** Draws that are given up after; with 0x0FFFFEFF values only a broken occupancy gets there. */
    static constexpr int MaximumDraws = 100000;

    /**
     * A new MUID: a candidate from source (the system source when null) that is
     * not toReplace and not taken according to occupancy (nothing is taken when
     * null). NoMUID, after an error line, when MaximumDraws candidates were all
     * rejected.
     */
    static muid_t generate(muid_t toReplace, const MUIDOccupancy* occupancy, MUIDRandomSource* source = nullptr);
};

}  // namespace Pk

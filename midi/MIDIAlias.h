// MIDIAlias: a named, directed reference to a MIDI port. Clients address ports
// only through aliases; an alias names its port by display name (its target) or
// has none. The MIDI manager binds each alias to the entry of its target and keeps
// the port open while some alias bound to it has a requester. Aliases are owned by
// the alias manager and never deleted while the program runs: a removed alias
// keeps its slot with direction 0, so pointers to aliases stay valid.
//
// Threads: the structural fields (flags, requesters, watchers) change under the
// device layer's mutex; direction and binding are atomics because the data path
// reads them on backend threads; name and target are read through copies taken
// under the alias's own small lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KLeafMutex.h"

namespace Pk {

class MIDIDeviceRequester;

class MIDIAlias {
public:
    enum Direction { None = 0, Input = 1, Output = 2 };
    enum Flags {
        Temporary = 0x1,        ///< never saved
        DeviceAlias = 0x2,      ///< the target equals the name: the port's own alias
        NonePersistent = 0x4,   ///< target explicitly none, saved as "(none persistent)"
        AutoBound = 0x8,        ///< bound to a listed port by bindDeviceAliases, until the next apply
        AddedPending = 0x10,    ///< deferred aliasAdded
        BoundInRebind = 0x20,   ///< bound to an entry during the rebind under way
        ChangedPending = 0x40,  ///< deferred aliasChanged
    };
    static constexpr const char* nonePersistentText = "(none persistent)";

    MIDIAlias(const Kelo::KString& name, int direction, const Kelo::KString& target = Kelo::KString(),
              int flags = 0);

    MIDIAlias(const MIDIAlias&) = delete;
    MIDIAlias& operator=(const MIDIAlias&) = delete;

    int getDirection() const { return direction.load(); }
    bool isInput() const { return getDirection() == Input; }
    bool isOutput() const { return getDirection() == Output; }
    void setDirection(int value) { direction.store(value); }

    Kelo::KString getName() const;
    Kelo::KString getTarget() const;
    bool hasTarget() const { return getTarget().isNotEmpty(); }
    /** Trimmed; "(none persistent)" becomes the empty target with flag 0x4, any other text clears 0x4. */
    void setTarget(const Kelo::KString& text);
    void setName(const Kelo::KString& text);
    /** Sets flag 0x2 exactly when the target is not empty and equals the name ignoring case. */
    void updateDeviceFlag();

    int getFlags() const { return flags.load(); }
    void setFlags(int value) { flags.store(value); }
    bool hasFlag(int flag) const { return (flags.load() & flag) != 0; }
    void setFlag(int flag, bool on);
    bool isDeviceAlias() const { return hasFlag(DeviceAlias); }

    int32_t getBoundIndex() const { return boundIndex.load(); }
    /** The backend type code of the bound entry, 0 when unbound; nothing reads it yet, kept with the binding. */
    uint32_t getBoundType() const { return boundType.load(); }
    void bindTo(int32_t index, uint32_t typeCode);
    void unbind() { bindTo(-1, 0); }

    // Requesters and watchers: change them through the alias manager, which
    // requests the open states to be updated.
    const Kelo::KList<MIDIDeviceRequester*>& getWatchers() const { return watchers; }
    bool hasRequesters() const { return !requesters.isEmpty(); }
    bool hasRequestersOrWatchers() const { return !requesters.isEmpty() || !watchers.isEmpty(); }

    /** The other direction's alias of the same device (see MIDIAliasManager::counterpartAlias). */
    bool isCounterpartAlias(const MIDIAlias* other) const;
    /** Same direction and bound to the same entry. */
    bool isSamePort(const MIDIAlias* other) const;
    /** The bound entry exists and its port is listed now. */
    bool isPresent() const;
    /** Equal names (ignoring case, or equal in natural order) and equal directions. */
    bool sameName(const MIDIAlias* other) const;

private:
    friend class MIDIAliasManager;

    std::atomic<int> direction;
    mutable Kelo::KLeafMutex textMutex;  // guards name and target (a leaf lock)
    Kelo::KString name;
    Kelo::KString target;
    std::atomic<int> flags;
    std::atomic<int32_t> boundIndex{-1};
    std::atomic<uint32_t> boundType{0};
    Kelo::KList<MIDIDeviceRequester*> requesters;
    Kelo::KList<MIDIDeviceRequester*> watchers;
};

/** A list of alias pointers (not owning); adding an alias twice does nothing. */
class MIDIAliasList : public Kelo::KList<MIDIAlias*> {
public:
    int add(MIDIAlias* const& alias) override;
    /** Binds every member to the entry; returns the member that is a device alias, or null. */
    MIDIAlias* bind(int32_t index, uint32_t typeCode);
};

}  // namespace Pk

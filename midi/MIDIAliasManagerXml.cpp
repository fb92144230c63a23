// Aliases as XML elements, the form routes and projects keep them in:
// <From Name="Keys" Type="in" Device="USB Keyboard"/>.
#include "foundation/xml/XmlElement.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"

using Kelo::KString;
using Kelo::XmlElement;

namespace Pk {

// An empty target of a NonePersistent alias is written as the placeholder text, so it survives a
// round trip through readXml.
XmlElement* MIDIAliasManager::writeXml(const MIDIAlias* alias, XmlElement& parent, const KString& elementName,
                                       int omit) const
{
    if (!alias || alias->getDirection() == MIDIAlias::None)
        return nullptr;
    auto* element = new XmlElement(elementName);
    element->setAttribute("Name", alias->getName());
    if (!(omit & OmitType))
        element->setAttribute("Type", alias->isInput() ? "in" : "out");
    if (!(omit & OmitDevice)) {
        KString target = alias->getTarget();
        if (target.isEmpty() && alias->hasFlag(MIDIAlias::NonePersistent))
            target = MIDIAlias::nonePersistentText;
        element->setAttribute("Device", target);
    }
    parent.addChild(element);
    return element;
}

// The name goes through the name filter before the emptiness check.
MIDIAlias* MIDIAliasManager::readXml(const XmlElement& node, int direction, Kelo::KStringList* errors, int flags)
{
    KString name = filtered(node.attribute("Name"));
    if (name.isEmpty()) {
        if (errors)
            errors->add("Alias does not define a name in XML.");
        return nullptr;
    }
    // "Type" is trimmed and compared without regard to case, and it is read only when the caller
    // passes no direction.
    if (direction == MIDIAlias::None) {
        KString type = node.attribute("Type").trimmed();
        if (type.equalsIgnoreCase("in"))
            direction = MIDIAlias::Input;
        else if (type.equalsIgnoreCase("out"))
            direction = MIDIAlias::Output;
        else {
            if (errors)
                errors->add(KString::formatted("Alias %s: does not define alias type in XML.", name.c_str()));
            return nullptr;
        }
    }
    // When there is no "Device" attribute, merge is told not to take the target, so an existing
    // alias keeps its binding.
    bool hasDevice = node.hasAttribute("Device");
    auto* read = new MIDIAlias(name, direction, hasDevice ? node.attribute("Device") : KString(),
                               flags < 0 ? 0 : flags);
    Kelo::KMutexLock lock(midiLayerMutex());
    // merge takes ownership of read, so it is not deleted here. The lock covers only the merge and
    // the index lookup.
    int index = merge(read, flags >= 0, hasDevice);
    return getAlias(index);
}

}  // namespace Pk

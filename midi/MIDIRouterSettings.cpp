// The router's routes in a settings or project file, section "MIDI.routes":
// either the list form In0=Keys, Out0=Synth, In1=... or, under the key "Routes",
// one XML document on one line:
// <MIDIRoutes><Route Disabled="Y"><From Name="Keys" Type="in" Device="USB Keyboard"/>
// <To Name="Synth" Type="out" Device="Synth"/></Route></MIDIRoutes>
#include <memory>

#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"
#include "foundation/xml/XmlElement.h"
#include "foundation/xml/XmlReader.h"
#include "foundation/xml/XmlWriter.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiLayerMutex.h"

using Kelo::KIniFile;
using Kelo::KMutexLock;
using Kelo::KString;
using Kelo::KStringList;
using Kelo::XmlElement;

namespace Pk {

namespace {

// An alias element of a route, merged into the alias manager.
MIDIAlias* readAliasElement(const XmlElement* node, KStringList& errors)
{
    if (!node)
        return nullptr;
    MIDIAlias* alias = MIDIAliasManager::getInstance()->readXml(*node, MIDIAlias::None, &errors);
    // A port's own alias is written with its port as target; one that is read
    // back before its port is listed must again count as the port's alias.
    if (alias && alias->hasTarget() && !alias->isDeviceAlias())
        alias->updateDeviceFlag();
    return alias;
}

}  // namespace

void MIDIRouter::loadFromProject(const KIniFile& settings, KStringList* errors)
{
    KStringList problems;
    {
        beginUpdate();
        MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
        aliases->beginUpdate();
        {
            KMutexLock lock(midiLayerMutex());
            for (MIDIRoute* route : routes)
                empty(route, true);
            if (settings.hasKey(routesSection, "In0"))
                readListRoutes(settings, problems);
            else if (settings.hasKey(routesSection, routesKey))
                readXmlRoutes(settings.getString(routesSection, routesKey), problems);
        }
        aliases->endUpdate();
        endUpdate();
    }
    for (const KString& problem : problems) {
        if (errors)
            errors->add(problem);
        else
            Kelo::reportError("%s", problem.c_str());
    }
}

void MIDIRouter::readListRoutes(const KIniFile& settings, KStringList& errors)
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    for (int n = 0;; ++n) {
        KString in = settings.getString(routesSection, "In" + KString::fromInt(n)).trimmed();
        KString out = settings.getString(routesSection, "Out" + KString::fromInt(n)).trimmed();
        if (in.isEmpty() || out.isEmpty())
            break;
        // A double quote cannot be part of an alias name: such a route is dropped.
        if (in.contains("\"") || out.contains("\""))
            continue;
        MIDIAlias* from = aliases->find(in, MIDIAlias::Input, true);
        MIDIAlias* to = aliases->find(out, MIDIAlias::Output, true);
        insert(new MIDIRoute(from, to), true);
    }
}

void MIDIRouter::readXmlRoutes(const KString& text, KStringList& errors)
{
    Kelo::XmlReader reader;
    std::unique_ptr<XmlElement> root(reader.readText(text));
    if (!root) {
        errors.add(KString::formatted("MIDI routes cannot be read: %s", reader.message().c_str()));
        return;
    }
    if (!root->name().equalsIgnoreCase("MIDIRoutes")) {
        errors.add(KString::formatted("MIDI routes: the document is a \"%s\", not \"MIDIRoutes\".",
                                      root->name().c_str()));
        return;
    }
    for (XmlElement* node = root->firstChild(); node; node = node->nextSibling()) {
        if (node->isText() || !node->name().equalsIgnoreCase("Route"))
            continue;
        int flags = 0;
        if (node->boolAttribute("Disabled"))
            flags |= MIDIRoute::Disabled;
        if (node->boolAttribute("Hidden"))
            flags |= MIDIRoute::Hidden;
        MIDIAlias* from = readAliasElement(node->child("From"), errors);
        MIDIAlias* to = readAliasElement(node->child("To"), errors);
        if (!from || !to) {
            errors.add("invalid route definition.");
            continue;
        }
        insert(new MIDIRoute(from, to, flags), true);
    }
}

void MIDIRouter::loadSettings(const KIniFile& settings)
{
    // The settings replace the routes; nobody holds a route across a settings load.
    beginUpdate();
    clear();
    loadFromProject(settings, nullptr);
    endUpdate();
}

KString MIDIRouter::routesXml() const
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    XmlElement root("MIDIRoutes");
    KMutexLock lock(midiLayerMutex());
    for (MIDIRoute* route : routes) {
        if (!route->isComplete() || !route->blockers.isEmpty())
            continue;
        MIDIAlias* from = route->getFrom();
        MIDIAlias* to = route->getTo();
        if (from->getDirection() == MIDIAlias::None || to->getDirection() == MIDIAlias::None ||
            from->hasFlag(MIDIAlias::Temporary) || to->hasFlag(MIDIAlias::Temporary))
            continue;
        auto* node = new XmlElement("Route");
        if (route->isDisabled())
            node->setBoolAttribute("Disabled", true);
        if (route->isHidden())
            node->setBoolAttribute("Hidden", true);
        aliases->writeXml(from, *node, "From");
        aliases->writeXml(to, *node, "To");
        root.addChild(node);
    }
    if (!root.firstChild())
        return KString();
    return Kelo::XmlWriter::toText(&root, KString(), true, false);
}

void MIDIRouter::saveSettings(KIniFile& settings) const
{
    KString text = routesXml();
    if (text.isEmpty()) {
        settings.removeSection(routesSection);
        return;
    }
    settings.removeSection(routesSection);  // also the list form of an older file
    settings.setString(routesSection, routesKey, text);
}

}  // namespace Pk

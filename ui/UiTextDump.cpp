#include "ui/UiTextDump.h"

#include <string>

#include "ui/ThreadTime.h"

namespace KeloUI {

namespace {

/** The bounds and id columns of a component (tab-separated, with the tab after them). */
juce::String placeOf(juce::Component& c, juce::Component& root)
{
    const juce::Rectangle<int> b = root.getLocalArea(&c, c.getLocalBounds());
    juce::String id = c.getComponentID();
    if (id.isEmpty())
        id = c.getName();
    return juce::String(b.getX()) + '\t' + juce::String(b.getY()) + '\t' + juce::String(b.getWidth()) + '\t' +
           juce::String(b.getHeight()) + '\t' + id.replaceCharacters("\t\r\n", "   ") + '\t';
}

void addLine(juce::String& out, const char* kind, const juce::String& place, const juce::String& text)
{
    out << kind << '\t' << place << text.replaceCharacters("\t\r\n", "   ") << '\n';
}

void addLine(juce::String& out, const char* kind, juce::Component& c, juce::Component& root, const juce::String& text)
{
    addLine(out, kind, placeOf(c, root), text);
}

void walk(juce::String& out, juce::Component& c, juce::Component& root)
{
    if (!c.isVisible())
        return;
    if (auto* label = dynamic_cast<juce::Label*>(&c)) {
        addLine(out, "label", c, root, label->getText());
    } else if (auto* editor = dynamic_cast<juce::TextEditor*>(&c)) {
        if (editor->isReadOnly() && editor->isMultiLine()) {
            // The last 200 lines, all in the editor's place.
            const std::string text = editor->getText().toStdString();
            size_t start = text.size();
            for (int found = 0; start > 0; --start)
                if (text[start - 1] == '\n' && ++found > 200)
                    break;
            juce::StringArray lines;
            lines.addLines(juce::String::fromUTF8(text.data() + start, static_cast<int>(text.size() - start)));
            const juce::String place = placeOf(c, root);
            for (int i = juce::jmax(0, lines.size() - 200); i < lines.size(); ++i)
                addLine(out, "log", place, lines[i]);
        } else {
            addLine(out, "editor", c, root, editor->getText());
        }
        return;
    } else if (auto* button = dynamic_cast<juce::Button*>(&c)) {
        addLine(out, "button", c, root, button->getButtonText());
        // A toggle's state follows on a line of its own, so that a script sees it.
        if (button->getClickingTogglesState())
            addLine(out, "state", c, root, button->getToggleState() ? "on" : "off");
    } else if (dynamic_cast<juce::PropertyComponent*>(&c) != nullptr) {
        addLine(out, "row", c, root, c.getName());
    } else if (auto* list = dynamic_cast<juce::ListBox*>(&c)) {
        // List rows are painted, not components: their names come from the model.
#if JUCE_MAJOR_VERSION >= 8
        juce::ListBoxModel* model = list->getListBoxModel();
#else
        juce::ListBoxModel* model = list->getModel();
#endif
        if (model != nullptr) {
            for (int row = 0; row < model->getNumRows(); ++row) {
                const juce::Rectangle<int> r = list->getRowPosition(row, true);
                if (!list->getLocalBounds().intersects(r))
                    continue;
                const juce::Rectangle<int> b = root.getLocalArea(list, r);
                out << "listrow\t" << b.getX() << '\t' << b.getY() << '\t' << b.getWidth() << '\t' << b.getHeight()
                    << '\t' << row << '\t' << model->getNameForRow(row).replaceCharacters("\t\r\n", "   ") << '\n';
            }
        }
    }
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        walk(out, *c.getChildComponent(i), root);
}

}  // namespace

void UiTextDump::startFromEnvironment(juce::Component& component)
{
    const juce::String path = juce::SystemStats::getEnvironmentVariable(environmentVariable, {});
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    root = &component;
    file = juce::File(path);
    startTimer(intervalMs);
}

juce::String UiTextDump::describe(juce::Component& component)
{
    juce::String out;
    walk(out, component, component);
    return out;
}

void UiTextDump::timerCallback()
{
    // A walk over a long device list can take long in a slow build; the dump
    // keeps to a tenth of the message thread's processor time, so the window
    // stays responsive (a close request among them) while a script watches
    // it. Wall-clock time would count the other threads too: under a MIDI
    // flood the dump would fall minutes behind what the window shows.
    const double started = ThreadTime::cpuMs();
    writeNow();
    const int took = static_cast<int>(ThreadTime::cpuMs() - started);
    startTimer(juce::jmax(intervalMs, 10 * took));
}

void UiTextDump::writeNow()
{
    if (root == nullptr)
        return;
    const juce::String text = describe(*root);
    if (text == lastText)
        return;
    lastText = text;
    const juce::File temporary = file.getSiblingFile(file.getFileName() + ".new");
    if (temporary.replaceWithText(text, false, false, "\n"))
        temporary.moveFileTo(file);
}

}  // namespace KeloUI

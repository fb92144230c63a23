/*
 * Builds message boxes in two steps. The describe functions produce a Description holding title,
 * icon, text and index-aligned lists of button labels and result codes. show() turns the
 * Description into a modal AlertWindow on the message thread, posting itself there with callAsync
 * when called from another thread. The public functions only choose a description and pass the
 * callback on.
 */
#include "ui/KMessageBox.h"

#include "foundation/log/KLog.h"

namespace KeloUI {

juce::String KMessageBox::boxTitle(const juce::String& title)
{
    if (title.isEmpty())
        return programName;
    // A title that already contains the program name is used as given, so the name is not added
    // twice.
    if (title.contains(programName))
        return title;
    return juce::String(programName) + " - " + title;
}

KMessageBox::Description KMessageBox::describeError(const juce::String& text, const juce::String& title)
{
    return {boxTitle(title), juce::MessageBoxIconType::WarningIcon, text, {"ok"}, {Ok}};
}

KMessageBox::Description KMessageBox::describeInformation(const juce::String& text, const juce::String& title)
{
    return {boxTitle(title), juce::MessageBoxIconType::InfoIcon, text, {"ok"}, {Ok}};
}

KMessageBox::Description KMessageBox::describeConfirm(const juce::String& text, int extras,
                                                      const juce::String& title)
{
    // Extras go between "no" and "cancel" in a fixed order; for example, extras 3 gives yes, no,
    // yes to all, no to all, cancel.
    Description d{boxTitle(title), juce::MessageBoxIconType::QuestionIcon, text, {"yes", "no"}, {Yes, No}};
    if (extras & WithYesToAll) {
        d.buttons.add("yes to all");
        d.codes.add(YesToAll);
    }
    if (extras & WithNoToAll) {
        d.buttons.add("no to all");
        d.codes.add(NoToAll);
    }
    if (extras & WithCancelAll) {
        d.buttons.add("cancel all");
        d.codes.add(CancelAll);
    }
    d.buttons.add("cancel");
    d.codes.add(Cancel);
    return d;
}

std::unique_ptr<juce::AlertWindow> KMessageBox::createBox(const Description& d)
{
    auto box = std::make_unique<juce::AlertWindow>(d.title, d.text, d.icon);
    box->setEscapeKeyCancels(true);
    for (int i = 0; i < d.buttons.size(); ++i) {
        const int code = d.codes[i];
        // Return takes "yes" or "ok"; Escape takes "cancel" or the only button.
        const bool isDefault = code == Yes || code == Ok;
        // A box with one button, such as an error or information box, also closes with Escape.
        const bool isEscape = code == Cancel || d.buttons.size() == 1;
        // Each button's return value is its code, so the modal result is the code of the pressed
        // button.
        box->addButton(d.buttons[i], code, isDefault ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress(),
                       isEscape ? juce::KeyPress(juce::KeyPress::escapeKey) : juce::KeyPress());
    }
    return box;
}

void KMessageBox::show(Description description, std::function<void(int)> onResult)
{
    // Description and callback are moved into the lambda so it can outlive this call when posted
    // to the message thread.
    auto run = [description = std::move(description), onResult = std::move(onResult)]() {
        // Without a screen (no X display) there is nowhere to lay a box out: the text goes to the
        // log and the caller gets the answer of Escape.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
            Kelo::printMessage("%s: %s", description.title.toRawUTF8(), description.text.toRawUTF8());
            if (onResult)
                onResult(description.codes.contains(Cancel) ? Cancel : description.codes.getLast());
            return;
        }
        // Ownership passes to the modal state, whose last argument true deletes the box when it is
        // dismissed.
        juce::AlertWindow* box = createBox(description).release();
        box->enterModalState(true, juce::ModalCallbackFunction::create([onResult](int result) {
                                 if (onResult)
                                     onResult(result);
                             }),
                             true);
    };
    auto* mm = juce::MessageManager::getInstance();
    // On the message thread the box is built at once; elsewhere it is built later and this call
    // returns before it appears.
    if (mm->isThisTheMessageThread())
        run();
    else
        juce::MessageManager::callAsync(std::move(run));
}

void KMessageBox::showError(const juce::String& text, const juce::String& title)
{
    show(describeError(text, title), nullptr);
}

void KMessageBox::showInformation(const juce::String& text, const juce::String& title)
{
    show(describeInformation(text, title), nullptr);
}

void KMessageBox::confirm(const juce::String& text, std::function<void(int)> onResult, int extras,
                          const juce::String& title)
{
    show(describeConfirm(text, extras, title), std::move(onResult));
}

}  // namespace KeloUI

// KMessageBox: the program's standard message boxes (error, information,
// confirmation). They run asynchronously on the message thread and may be
// requested from any thread; the result of a confirmation reaches its callback
// on the message thread. Titles are made from the program name.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KMessageBox {
public:
    /** Codes of the buttons (and results). */
    enum Code { Cancel = 0, Yes = 1, No = 2, Ok = 3, YesToAll = 4, NoToAll = 5, CancelAll = 6 };
    /** Extra buttons of a confirmation. */
    enum Extra { WithYesToAll = 1, WithNoToAll = 2, WithCancelAll = 4 };

    static constexpr const char* programName = "Kelo Tessarin";

    /** "" → "Kelo Tessarin"; a title that names the program stays; else "Kelo Tessarin - " + title. */
    static juce::String boxTitle(const juce::String& title);

    static void showError(const juce::String& text, const juce::String& title = "Error");
    static void showInformation(const juce::String& text, const juce::String& title = "Information");
    /** Buttons "yes", "no", the chosen extras, then "cancel"; result: the pressed button's code (0 when dismissed). */
    static void confirm(const juce::String& text, std::function<void(int)> onResult, int extras = 0,
                        const juce::String& title = "Confirm");

    /** What a box shows: title, icon, text and its buttons with their codes, in order. */
    struct Description {
        juce::String title;
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        juce::String text;
        juce::StringArray buttons;
        juce::Array<int> codes;
    };
    static Description describeError(const juce::String& text, const juce::String& title);
    static Description describeInformation(const juce::String& text, const juce::String& title);
    static Description describeConfirm(const juce::String& text, int extras, const juce::String& title);

    /** The box for a description, not shown (message thread; needs a display). */
    static std::unique_ptr<juce::AlertWindow> createBox(const Description& description);

private:
    static void show(Description description, std::function<void(int)> onResult);
};

}  // namespace KeloUI

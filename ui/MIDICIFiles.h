// Saving the views' JSON files (profiles, resources): the save dialog that
// starts at the file saved last (its path is kept in the settings), and a
// write that never leaves a half-written file behind: the text goes to a
// temporary file in the same folder, which is flushed to disk and then
// renamed over the target. A failed write names the path and the reason.
// Message thread (the dialog); the write itself runs on any thread.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/KString.h"
#include "foundation/json/KVar.h"

namespace KeloUI::MIDICIFiles {

/** $HOME, else the password database's home directory, else "~". */
Kelo::KString homeDirectory();

/**
 * Writes text to path through a temporary file and a rename. False with the
 * reason (the system's error text) when any step failed; the target is then
 * unchanged and no temporary file is left.
 */
bool writeFileAtomically(const Kelo::KString& path, const std::string& text, Kelo::KString& reason);

/**
 * Writes value in the readable JSON layout to path. On success the setting
 * key of section "Tessarin" becomes path; on failure an error box shows
 * errorText, the path and the reason (also put into shownError when given), and
 * the setting stays. Returns success.
 */
bool saveJson(const Kelo::KVar& value, const Kelo::KString& path, const char* settingKey,
              const juce::String& errorText, juce::String* shownError = nullptr);

/**
 * The save dialog ("Select File", "*.json", asks before overwriting) starting
 * at the file in the setting key (the home directory when empty). onChosen
 * runs on the message thread with the chosen path, not at all when cancelled.
 */
void chooseSaveFile(const char* settingKey, std::function<void(const Kelo::KString&)> onChosen);

}  // namespace KeloUI::MIDICIFiles

// KeloImageCache: loads the embedded images and drawables by name and keeps
// them for reuse. A name containing "_light" is read as "_dark" while dark
// mode is on; on high-density displays the "@2x" or "@3x" variant of a bitmap
// is preferred and marked with its scale, so that it draws at the size of the
// plain image. Entries that nobody else holds are dropped after an idle time.
// One instance, deleted at shutdown. Message thread only.
#pragma once

#include <map>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/AutoDelete.h"

namespace KeloUI {

class KeloImageCache : public Kelo::AutoDelete, private juce::Timer {
public:
    /** Entries unused for this long, and held by nobody else, are dropped. */
    static constexpr int idleDropMs = 30000;
    static constexpr int sweepIntervalMs = 5000;
    /** Name of the image property that holds the scale a variant was loaded at. */
    static constexpr const char* scaleProperty = "scale";

    static KeloImageCache& getInstance();
    ~KeloImageCache() override;

    /** The name to load: "_light" becomes "_dark" while dark is true; other names stay. */
    static juce::String themedName(const juce::String& name, bool dark);
    /** name with "@2x"/"@3x" inserted before the extension (scale 1: the name itself). */
    static juce::String variantName(const juce::String& name, int scale);
    /** Largest scale factor of all displays, at least 1; detected once unless set. */
    static double displayScale();
    /** Replaces the detected display scale (a value <= 0 detects it again). */
    static void setDisplayScale(double scale);
    /** The scale a bitmap was loaded at (1 when it carries none). */
    static float imageScale(const juce::Image& image);
    /** Whether the installed look-and-feel is the dark one. */
    static bool darkModeActive();

    /** The named bitmap (themed, best variant); a null image, with an error logged, when none exists. */
    juce::Image getImage(const juce::String& name);
    /** The named drawable: SVG for ".svg" names, else a bitmap drawn at its logical size. Null when none. */
    std::shared_ptr<const juce::Drawable> getDrawable(const juce::String& name);

    /** Drops entries that are held by nobody else and idle for at least idleMs. Returns how many remain. */
    int dropUnused(juce::uint32 idleMs);
    int size() const { return static_cast<int>(images.size() + drawables.size()); }

private:
    KeloImageCache() = default;

    struct ImageEntry {
        juce::Image image;
        juce::uint32 lastUse = 0;
    };
    struct DrawableEntry {
        std::shared_ptr<juce::Drawable> drawable;
        juce::uint32 lastUse = 0;
    };
    std::map<juce::String, ImageEntry> images;
    std::map<juce::String, DrawableEntry> drawables;

    juce::Image loadBitmap(const juce::String& name);
    void timerCallback() override;
    void keepSweeping();
};

}  // namespace KeloUI

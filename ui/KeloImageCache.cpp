/*
 * A process-wide cache of images and drawables loaded from embedded resources. In dark mode a
 * requested name has "_light" turned into "_dark". Bitmaps use an @2x or @3x variant when the
 * display scale allows, and are tagged with that scale. Each entry records its last use. A timer
 * drops entries that nothing outside the cache holds and that have stayed idle, and it stops once
 * the cache is empty.
 */
#include "ui/KeloImageCache.h"

#include "foundation/log/KLog.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/KeloResources.h"
#include "ui/RetinaDrawableImage.h"

namespace KeloUI {

namespace {

KeloImageCache* instance = nullptr;
// An override above zero replaces detection. A detected scale of 0 means it has not been measured
// yet.
double scaleOverride = 0.0;
double detectedScale = 0.0;

const char* const cacheSuffix = "#resource";

juce::Image decode(const juce::String& name)
{
    std::size_t size = 0;
    const unsigned char* data = KeloResources::find(name.toRawUTF8(), size);
    // A missing or empty resource gives an invalid image, which callers treat as a failure.
    if (data == nullptr || size == 0)
        return {};
    return juce::ImageFileFormat::loadFrom(data, size);
}

}  // namespace

KeloImageCache& KeloImageCache::getInstance()
{
    // Created on first use. The destructor clears the pointer.
    if (!instance)
        instance = new KeloImageCache;
    return *instance;
}

KeloImageCache::~KeloImageCache()
{
    stopTimer();
    if (instance == this)
        instance = nullptr;
}

juce::String KeloImageCache::themedName(const juce::String& name, bool dark)
{
    // In dark mode "icon_light.svg" becomes "icon_dark.svg". Names without "_light" stay as they
    // are.
    if (dark && name.contains("_light"))
        return name.replace("_light", "_dark");
    return name;
}

juce::String KeloImageCache::variantName(const juce::String& name, int scale)
{
    if (scale <= 1)
        return name;
    const juce::String suffix = "@" + juce::String(scale) + "x";
    const int dot = name.lastIndexOfChar('.');
    if (dot < 0)
        return name + suffix;
    return name.substring(0, dot) + suffix + name.substring(dot);
}

double KeloImageCache::displayScale()
{
    if (scaleOverride > 0.0)
        return scaleOverride;
    // The largest scale over all displays is measured once and cached, and it is never below 1.
    if (detectedScale <= 0.0) {
        double largest = 1.0;
        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            largest = juce::jmax(largest, display.scale);
        detectedScale = largest;
    }
    return detectedScale;
}

void KeloImageCache::setDisplayScale(double scale)
{
    scaleOverride = scale;
    // Clearing the override (0 or less) forces a new measurement on the next call.
    if (scale <= 0.0)
        detectedScale = 0.0;
}

float KeloImageCache::imageScale(const juce::Image& image)
{
    if (!image.isValid())
        return 1.0f;
    const juce::var* value = image.getProperties() ? image.getProperties()->getVarPointer(scaleProperty) : nullptr;
    const float scale = value ? static_cast<float>(*value) : 1.0f;
    // An invalid image, a missing property or a non-positive value all give 1.
    return scale > 0.0f ? scale : 1.0f;
}

bool KeloImageCache::darkModeActive()
{
    return KeloLookAndFeel::exists() && KeloLookAndFeel::getInstance().isDarkMode();
}

juce::Image KeloImageCache::loadBitmap(const juce::String& name)
{
    const double scale = displayScale();
    const int variants[] = {3, 2};
    for (int variant : variants) {
        // @3x needs a scale of at least 2.1 and @2x at least 1.1. At scale 2.0 only @2x is tried,
        // and at 1.0 both are skipped. A missing variant falls through to the next one, then to
        // the plain name.
        if (scale < (variant == 3 ? 2.1 : 1.1))
            continue;
        juce::Image image = decode(variantName(name, variant));
        if (!image.isValid())
            continue;
        if (juce::NamedValueSet* properties = image.getProperties())
            properties->set(scaleProperty, variant);
        else
            Kelo::reportError("[internal] Image: cannot set scale property!");
        return image;
    }
    return decode(name);
}

juce::Image KeloImageCache::getImage(const juce::String& requested)
{
    const juce::String name = themedName(requested, darkModeActive());
    const juce::String key = name + cacheSuffix;
    auto found = images.find(key);
    if (found != images.end()) {
        // A hit refreshes the timestamp so the sweep keeps the entry.
        found->second.lastUse = juce::Time::getMillisecondCounter();
        return found->second.image;
    }
    juce::Image image = loadBitmap(name);
    // Failures are not cached, so every later request retries and reports again.
    if (!image.isValid()) {
        Kelo::reportError("cannot load image: %s", name.toRawUTF8());
        return {};
    }
    images[key] = ImageEntry{image, juce::Time::getMillisecondCounter()};
    keepSweeping();
    return image;
}

std::shared_ptr<const juce::Drawable> KeloImageCache::getDrawable(const juce::String& requested)
{
    const juce::String name = themedName(requested, darkModeActive());
    const juce::String key = name + cacheSuffix;
    auto found = drawables.find(key);
    if (found != drawables.end()) {
        found->second.lastUse = juce::Time::getMillisecondCounter();
        return found->second.drawable;
    }

    std::shared_ptr<juce::Drawable> drawable;
    // SVG resources are parsed as XML and accepted only when the root tag is svg.
    if (name.endsWithIgnoreCase(".svg") || name == "svg") {
        std::size_t size = 0;
        const unsigned char* data = KeloResources::find(name.toRawUTF8(), size);
        if (data != nullptr) {
            std::unique_ptr<juce::XmlElement> xml = juce::parseXML(juce::String::fromUTF8(
                reinterpret_cast<const char*>(data), static_cast<int>(size)));
            if (xml != nullptr && xml->hasTagName("svg"))
                drawable = juce::Drawable::createFromSVG(*xml);
        }
        if (drawable == nullptr) {
            Kelo::reportError("cannot load image: %s", name.toRawUTF8());
            return nullptr;
        }
    } else {
        // Bitmaps go through getImage, so the image also sits in the image map. The drawable's
        // reference then keeps it there.
        juce::Image image = getImage(name);
        if (!image.isValid())
            return nullptr;
        drawable = std::make_shared<RetinaDrawableImage>(image);
    }
    drawables[key] = DrawableEntry{drawable, juce::Time::getMillisecondCounter()};
    keepSweeping();
    return drawable;
}

int KeloImageCache::dropUnused(juce::uint32 idleMs)
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    for (auto it = images.begin(); it != images.end();) {
        // Our own entry holds one reference; more means a widget still shows it.
        const bool held = it->second.image.getReferenceCount() > 1;
        // Unsigned subtraction keeps the idle time correct when the millisecond counter wraps.
        if (!held && now - it->second.lastUse >= idleMs)
            it = images.erase(it);
        else
            ++it;
    }
    for (auto it = drawables.begin(); it != drawables.end();) {
        // A use count above 1 means a holder outside the cache.
        const bool held = it->second.drawable.use_count() > 1;
        if (!held && now - it->second.lastUse >= idleMs)
            it = drawables.erase(it);
        else
            ++it;
    }
    return size();
}

void KeloImageCache::keepSweeping()
{
    if (!isTimerRunning())
        startTimer(sweepIntervalMs);
}

void KeloImageCache::timerCallback()
{
    // The sweep stops once the cache is empty. The next insert restarts it through keepSweeping.
    if (dropUnused(idleDropMs) == 0)
        stopTimer();
}

}  // namespace KeloUI

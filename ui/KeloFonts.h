// KeloFonts: the program's fonts made and measured alike with JUCE 7 and JUCE 8.
// JUCE 8 deprecates the Font constructors that take a height and
// Font::getStringWidth; its FontOptions with the legacy metrics and the default
// sans-serif name give exactly the fonts those constructors give, so the
// window looks the same with both. Message thread only (as every font use).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace KeloUI::KeloFonts {

#if JUCE_MAJOR_VERSION >= 8
inline juce::Font fromOptions(juce::FontOptions options)
{
    options = options.withMetricsKind(juce::TypefaceMetricsKind::legacy);
    if (options.getName().isEmpty())
        options = options.withName(juce::Font::getDefaultSansSerifFontName());
    return juce::Font(options);
}
#endif

/** A font of that height and style (juce::Font::plain, bold, italic). */
inline juce::Font make(float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return fromOptions(juce::FontOptions(height, styleFlags));
#else
    return juce::Font(height, styleFlags);
#endif
}

/** A font of that typeface, height and style. */
inline juce::Font make(const juce::String& typefaceName, float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return fromOptions(juce::FontOptions(typefaceName, height, styleFlags));
#else
    return juce::Font(typefaceName, height, styleFlags);
#endif
}

/** The height of the default font. */
inline float defaultHeight()
{
#if JUCE_MAJOR_VERSION >= 8
    return fromOptions(juce::FontOptions()).getHeight();
#else
    return juce::Font().getHeight();
#endif
}

/** The width of a one-line text in that font, rounded up to whole pixels. */
inline int stringWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidthInt(font, text);
#else
    return font.getStringWidth(text);
#endif
}

}  // namespace KeloUI::KeloFonts

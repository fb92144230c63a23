// Embedded resources, image loading rules and the image widgets.
#include <gtest/gtest.h>

#include <cstring>

#include "UiTestSupport.h"
#include "foundation/log/KLog.h"
#include "ui/AnimationComponent.h"
#include "ui/DrawableComponent.h"
#include "ui/KImageButton.h"
#include "ui/KImageComponent.h"
#include "ui/KeloImageCache.h"
#include "ui/KeloResources.h"

using KeloUI::DrawableComponent;
using KeloUI::KImageButton;
using KeloUI::KImageComponent;
using KeloUI::KeloImageCache;
using KeloUI::Spinner;

namespace {

// Collects the errors reported while it exists.
struct ErrorRecorder : Kelo::ErrorMessageCallback {
    // Only texts of kind Kelo::KindError are kept; any other kind the callback receives is
    // dropped, so the contains checks below see errors alone.
    juce::StringArray errors;
    // Registration lasts exactly as long as the recorder, so a test collects only the errors
    // reported while its recorder is in scope.
    ErrorRecorder() { Kelo::ErrorMessageCallback::add(this); }
    ~ErrorRecorder() override { Kelo::ErrorMessageCallback::remove(this); }
    void errorMessage(int kind, const Kelo::KString& text) override
    {
        if (kind == Kelo::KindError)
            errors.add(text.c_str());
    }
};

// The destructor sets 1.0 rather than whatever scale held before, so every test after one of these
// starts at a display scale of 1.0.
struct ScaleOverride {
    explicit ScaleOverride(double scale) { KeloImageCache::setDisplayScale(scale); }
    ~ScaleOverride() { KeloImageCache::setDisplayScale(1.0); }
};

}  // namespace

TEST(KeloResources, EveryImageTheProgramUsesIsEmbeddedInBothColourings)
{
    const char* names[] = {"kelologo_light.png",     "kelologo_dark.png",     "kelologo_light@2x.png",
                           "kelologo_dark@2x.png",   "kelologo_light@3x.png", "kelologo_dark@3x.png",
                           "gear_light.svg",         "gear_dark.svg",         "download_light.svg",
                           "download_dark.svg",      "details_icon_light.svg", "details_icon_dark.svg",
                           "animation_spinner_light.png", "animation_spinner_dark.png",
                           "animation_spinner_light@2x.png", "animation_spinner_dark@2x.png",
                           "midi_icon_light.svg",    "midi_icon_dark.svg"};
    // Each name must be found, with more than 100 bytes, so an empty or truncated entry fails as
    // well as a missing one.
    for (const char* name : names) {
        std::size_t size = 0;
        const unsigned char* data = KeloUI::KeloResources::find(name, size);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_GT(size, 100u) << name;
    }
    // Comparing each entry with the one before it requires strcmp < 0 on every neighbouring pair,
    // which rules out duplicate names as well as disorder.
    for (int i = 1; i < KeloUI::KeloResources::count(); ++i)
        EXPECT_LT(std::strcmp(KeloUI::KeloResources::entry(i - 1).name, KeloUI::KeloResources::entry(i).name), 0)
            << "the table must be sorted for the lookup";
}

TEST(KeloResources, UnknownNamesFindNothing)
{
    // Near misses: empty, no extension, wrong case and a trailing space must all fail, so the
    // lookup is exact and case-sensitive.
    for (const char* name : {"", "kelologo_light", "KELOLOGO_LIGHT.PNG", "zzz.png", "kelologo_light.png "}) {
        // Size starts at 99 so that the test also proves find writes 0 on a miss instead of
        // leaving it untouched.
        std::size_t size = 99;
        EXPECT_EQ(KeloUI::KeloResources::find(name, size), nullptr) << '"' << name << '"';
        EXPECT_EQ(size, 0u);
    }
    std::size_t size = 0;
    EXPECT_EQ(KeloUI::KeloResources::find(nullptr, size), nullptr);
}

TEST(KeloImageCache, ThemedAndVariantNames)
{
    // Only a name containing "_light" changes, and only when dark is asked for; a dark name asked
    // for in light mode stays as it is.
    struct Case {
        const char* name;
        bool dark;
        const char* expected;
    } cases[] = {
        {"kelologo_light.png", true, "kelologo_dark.png"},
        {"kelologo_light.png", false, "kelologo_light.png"},
        {"gear_light.svg", true, "gear_dark.svg"},
        {"led_blue.png", true, "led_blue.png"},  // no "_light": never changed
        {"kelologo_dark.png", false, "kelologo_dark.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeloImageCache::themedName(c.name, c.dark), juce::String(c.expected)) << c.name;

    // The scale goes in before the extension; scale 1 returns the name unchanged, and a name
    // without an extension gets the suffix at its end.
    EXPECT_EQ(KeloImageCache::variantName("kelologo_light.png", 2), "kelologo_light@2x.png");
    EXPECT_EQ(KeloImageCache::variantName("kelologo_light.png", 3), "kelologo_light@3x.png");
    EXPECT_EQ(KeloImageCache::variantName("kelologo_light.png", 1), "kelologo_light.png");
    EXPECT_EQ(KeloImageCache::variantName("noextension", 2), "noextension@2x");
}

TEST(KImageComponent, SwitchingToDarkModeShowsTheDarkLogo)
{
    UiTest::LightModeAfterwards restore;
    KImageComponent logo("kelologo_light.png");
    logo.setImageHeight(32);
    ASSERT_TRUE(logo.getImage().isValid());
    // Inside the disc, away from the letter: the light logo is filled, the dark one is a ring.
    EXPECT_GT(logo.getImage().getPixelAt(8, 8).getAlpha(), 200);

    UiTest::setDarkMode(true);
    // The image is only reloaded when the look-and-feel change arrives; setting dark mode alone
    // does not touch the widget.
    logo.sendLookAndFeelChange();  // what the look-and-feel does for every window
    // The widget keeps the light name it was given and resolves the dark image from it, so
    // switching back needs no new name.
    EXPECT_EQ(logo.getImageName(), "kelologo_light.png");
    EXPECT_EQ(logo.getImage().getPixelAt(8, 8).getAlpha(), 0);
    EXPECT_EQ(logo.getImage(), KeloImageCache::getInstance().getImage("kelologo_dark.png"));
}

TEST(KImageComponent, OnAScaledDisplayUsesTheDoubleSizeVariantAtThePlainSize)
{
    ScaleOverride scale(1.5);
    // Emptying the cache first stops a 1x image cached by an earlier test from being reused at
    // this scale.
    KeloImageCache::getInstance().dropUnused(0);
    KImageComponent logo("kelologo_light.png");
    ASSERT_TRUE(logo.getImage().isValid());
    // At 1.5 the 2x variant is chosen: 64 pixels with an image scale of 2.0 give 64 / 2 = 32
    // logical pixels, the plain size.
    EXPECT_EQ(logo.getImage().getWidth(), 64);
    EXPECT_FLOAT_EQ(KeloImageCache::imageScale(logo.getImage()), 2.0f);
    EXPECT_EQ(logo.getShownSize(), juce::Rectangle<int>(0, 0, 32, 32));
    // Setting the height resizes the component itself, keeping the square aspect: 20 high gives 20
    // wide.
    logo.setImageHeight(20);
    EXPECT_EQ(logo.getWidth(), 20);
    EXPECT_EQ(logo.getHeight(), 20);
}

TEST(KImageComponent, AtScaleThreeTheTripleVariantIsUsed)
{
    ScaleOverride scale(3.0);
    KeloImageCache::getInstance().dropUnused(0);
    juce::Image image = KeloImageCache::getInstance().getImage("kelologo_light.png");
    // 96 pixels at scale 3.0 is again 96 / 3 = 32 logical pixels.
    EXPECT_EQ(image.getWidth(), 96);
    EXPECT_FLOAT_EQ(KeloImageCache::imageScale(image), 3.0f);
    // The image is released first, so that dropUnused(0) can evict it and leave the cache empty
    // for the next test.
    image = {};
    KeloImageCache::getInstance().dropUnused(0);
}

TEST(KeloImageCache, MissingOrBrokenImagesLogAnErrorAndLeaveTheWidgetEmpty)
{
    ErrorRecorder recorder;
    KImageComponent missing("nothing_light.png");
    EXPECT_FALSE(missing.getImage().isValid());
    DrawableComponent missingSvg("nothing.svg");
    EXPECT_FALSE(missingSvg.hasDrawable());
    // A name that is not an image must be reported the same way as a missing one, with the widget
    // left without an image.
    KImageButton button("midi_manufacturers.js");
    EXPECT_FALSE(button.hasImage());
    EXPECT_TRUE(recorder.errors.contains("cannot load image: nothing_light.png"));
    EXPECT_TRUE(recorder.errors.contains("cannot load image: nothing.svg"));
    EXPECT_TRUE(recorder.errors.contains("cannot load image: midi_manufacturers.js"));
}

TEST(KeloImageCache, UnusedEntriesAreDroppedButHeldOnesStay)
{
    KeloImageCache& cache = KeloImageCache::getInstance();
    cache.dropUnused(0);
    juce::Image held = cache.getImage("kelologo_light.png");
    {
        // The drawable is held only inside this block, so after it only the image has a holder.
        auto gear = cache.getDrawable("gear_light.svg");
        ASSERT_NE(gear, nullptr);
        EXPECT_EQ(cache.getDrawable("gear_light.svg"), gear) << "a second request is served from the cache";
    }
    EXPECT_EQ(cache.size(), 2);
    // dropUnused returns the number of entries left: 2 here, because neither entry has been idle
    // for 60000 ms.
    EXPECT_EQ(cache.dropUnused(60000), 2) << "nothing is dropped before its idle time";
    // With no idle time required, the unheld drawable goes and the held image stays, leaving 1.
    EXPECT_EQ(cache.dropUnused(0), 1) << "the drawable nobody holds goes, the held image stays";
    held = {};
    EXPECT_EQ(cache.dropUnused(0), 0);
}

TEST(DrawableComponent, BitmapsDrawAtTheirLogicalSizeAndSvgsAtTheirViewBox)
{
    ScaleOverride scale(2.0);
    KeloImageCache::getInstance().dropUnused(0);
    DrawableComponent logo("kelologo_light.png");
    // At scale 2.0 the 64-pixel 2x bitmap is drawn at 32 by 32 logical units.
    EXPECT_EQ(logo.getDrawableSize(), juce::Rectangle<float>(0, 0, 32, 32));
    DrawableComponent arrow("details_icon_light.svg");
    ASSERT_TRUE(arrow.hasDrawable());
    arrow.setSize(16, 16);
    // The snapshot is taken at scale 1.0, so its 16 by 16 pixels match the component bounds
    // counted below.
    const juce::Image shot = arrow.createComponentSnapshot(arrow.getLocalBounds(), true, 1.0f);
    int inked = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            inked += shot.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    // More than 10 of the 256 pixels above alpha 128 shows that something was drawn, without
    // depending on the arrow's exact shape.
    EXPECT_GT(inked, 10) << "the arrow is drawn";
    KeloImageCache::getInstance().dropUnused(0);
}

TEST(KImageButton, SizeIsTheImageHeightScaledPlusMargins)
{
    KImageButton gear("gear_light.svg");
    gear.setImageHeight(32);
    gear.setInnerMargins(10, 10, 10, 10);
    gear.sizeToImage();
    // 32 for the image plus 10 on each side gives 52 in each direction.
    EXPECT_EQ(gear.getWidth(), 52);
    EXPECT_EQ(gear.getHeight(), 52);
}

TEST(Spinner, AdvancesThroughTwentyFramesAndWrapsOnlyWhileVisible)
{
    juce::Component parent;
    parent.setVisible(true);
    Spinner spinner;
    EXPECT_EQ(spinner.getNumFrames(), 20);
    EXPECT_EQ(spinner.getFrameSize(), juce::Rectangle<float>(0, 0, 20, 20));
    spinner.setVisible(false);
    parent.addChildComponent(spinner);
    EXPECT_FALSE(spinner.isRunning());
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isRunning());
    // Frames run from 0 to 19: 19 advances reach frame 19 and the twentieth wraps to 0.
    for (int i = 0; i < 19; ++i)
        spinner.advance();
    EXPECT_EQ(spinner.getCurrentFrame(), 19);
    spinner.advance();
    EXPECT_EQ(spinner.getCurrentFrame(), 0);
    spinner.setOneShot(true);
    for (int i = 0; i < 20; ++i)
        spinner.advance();
    // In one-shot mode 20 advances go once round and halt at frame 0 instead of looping.
    EXPECT_EQ(spinner.getCurrentFrame(), 0);
    EXPECT_FALSE(spinner.isRunning()) << "a one-shot animation stops at frame 0";
    spinner.setVisible(false);
    // Showing the spinner again restarts it, even after a one-shot run has stopped it.
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isRunning());
    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isRunning());
}

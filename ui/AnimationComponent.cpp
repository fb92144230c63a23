/*
 * Loads animation frames through KeloImageCache and plays them in a component. loadFrames either
 * slices one strip image into equal-width frames or loads numbered images one by one, and records
 * one frame's logical size from the bitmap scale. The component keeps a clamped frame index that
 * advance moves forward on each timer tick, and repaints through the AsyncUpdater.
 * followVisibility starts or stops the timer and runs again after each visibility, hierarchy or
 * look-and-feel change.
 */
#include "ui/AnimationComponent.h"

#include "ui/ComponentVisibility.h"
#include "ui/KeloImageCache.h"

namespace KeloUI {

void AnimationImage::loadFrames(const juce::String& resourceName, int frameCount, bool filmstrip)
{
    // Clearing first means a failed load (no strip, zero count, missing images) leaves no frames
    // and an empty size, so paint draws nothing and followVisibility keeps the timer off.
    frames.clear();
    frameSize = {};
    if (frameCount <= 0)
        return;
    KeloImageCache& cache = KeloImageCache::getInstance();
    if (filmstrip) {
        juce::Image strip = cache.getImage(resourceName);
        if (!strip.isValid())
            return;
        const float scale = KeloImageCache::imageScale(strip);
        // Integer division: a 405-pixel strip cut into 20 frames gives 20-pixel frames and leaves
        // the last 5 columns unused; a strip narrower than frameCount gives 0 and loads nothing.
        const int width = strip.getWidth() / frameCount;
        if (width <= 0)
            return;
        for (int i = 0; i < frameCount; ++i)
            frames.push_back(strip.getClippedImage({i * width, 0, width, strip.getHeight()}));
        // Logical size: with a bitmap scale of 2, a frame 40 pixels wide is 20 wide here.
        frameSize = {0.0f, 0.0f, static_cast<float>(width) / scale, static_cast<float>(strip.getHeight()) / scale};
        return;
    }
    // "spinner.png" becomes "spinner", so the frames are "spinner0.png", "spinner1.png" and so on;
    // a name without ".png" is kept whole.
    const juce::String base = resourceName.upToLastOccurrenceOf(".png", false, true);
    for (int i = 0; i < frameCount; ++i) {
        juce::Image frame = cache.getImage(base + juce::String(i) + ".png");
        // A missing image is skipped, so later frames move down one index and getNumFrames can be
        // lower than frameCount.
        if (!frame.isValid())
            continue;
        // Only the first frame that loads sets the size; later frames are assumed to match it.
        if (frames.empty()) {
            const float scale = KeloImageCache::imageScale(frame);
            frameSize = {0.0f, 0.0f, static_cast<float>(frame.getWidth()) / scale,
                         static_cast<float>(frame.getHeight()) / scale};
        }
        frames.push_back(frame);
    }
}

const juce::Image& AnimationImage::getFrame(int index) const
{
    // Out-of-range indices get this shared invalid image, which paint checks with isValid.
    static const juce::Image none;
    if (index < 0 || index >= static_cast<int>(frames.size()))
        return none;
    return frames[static_cast<size_t>(index)];
}

AnimationComponent::AnimationComponent(const juce::String& resourceName, int frames, bool isFilmstrip,
                                       int frameIntervalMs)
    : name(resourceName), frameCount(frames), filmstrip(isFilmstrip), intervalMs(frameIntervalMs)
{
    setInterceptsMouseClicks(false, false);
    loadFrames(name, frameCount, filmstrip);
}

AnimationComponent::~AnimationComponent()
{
    // Stops both callbacks before the members go away, so neither timerCallback nor
    // handleAsyncUpdate runs during destruction.
    stopTimer();
    cancelPendingUpdate();
}

void AnimationComponent::setCurrentFrame(int frame)
{
    const int count = getNumFrames();
    // With 20 frames, setCurrentFrame(25) shows frame 19 and -3 shows frame 0; with no frames the
    // index is 0. Several changes before the async update still give one repaint.
    currentFrame = count > 0 ? juce::jlimit(0, count - 1, frame) : 0;
    triggerAsyncUpdate();
}

void AnimationComponent::advance()
{
    const int count = getNumFrames();
    // Zero or one frame has nothing to step through.
    if (count <= 1)
        return;
    int next = currentFrame + 1;
    // With 3 frames the order is 0, 1, 2, 0, ...; a one-shot animation stops the timer at that
    // wrap and stays on frame 0.
    if (next >= count) {
        next = 0;
        if (oneShot)
            stopTimer();
    }
    setCurrentFrame(next);
}

void AnimationComponent::followVisibility()
{
    // A running timer is left alone so repeated calls don't reset its interval.
    if (isVisibleInHierarchy(*this) && getNumFrames() > 1) {
        if (!isTimerRunning())
            startTimer(intervalMs);
    } else {
        stopTimer();
    }
}

void AnimationComponent::visibilityChanged()
{
    followVisibility();
}

void AnimationComponent::parentHierarchyChanged()
{
    followVisibility();
}

void AnimationComponent::lookAndFeelChanged()
{
    juce::Component::lookAndFeelChanged();
    // Reloading can change the frame count, so the index is clamped again and the timer rechecked
    // against the new count.
    loadFrames(name, frameCount, filmstrip);
    setCurrentFrame(currentFrame);
    followVisibility();
}

void AnimationComponent::paint(juce::Graphics& g)
{
    const juce::Image& frame = getFrame(currentFrame);
    if (!frame.isValid())
        return;
    // The frame is centred at its logical size and shrunk proportionally when the component is
    // smaller, never enlarged.
    const auto target = juce::RectanglePlacement(juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize)
                            .appliedTo(getFrameSize(), getLocalBounds().toFloat());
    g.drawImage(frame, target);
}

}  // namespace KeloUI

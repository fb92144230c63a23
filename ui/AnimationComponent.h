// Frame animations from embedded images. AnimationImage holds the frames, cut
// from one filmstrip (frames side by side) or loaded one by one (the name
// followed by the frame number and ".png"). AnimationComponent shows the
// current frame and advances it on a timer that runs only while the component
// is visible and has more than one frame; after the last frame it wraps to 0,
// or stops at frame 0 when the animation is one-shot. Spinner is the busy
// indicator. Message thread only.
#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class AnimationImage {
public:
    virtual ~AnimationImage() = default;

    /** Loads the frames: frameCount frames from the filmstrip resourceName, or from separate images. */
    void loadFrames(const juce::String& resourceName, int frameCount, bool filmstrip);
    int getNumFrames() const { return static_cast<int>(frames.size()); }
    const juce::Image& getFrame(int index) const;
    /** Logical size of one frame (pixels divided by the bitmap's scale). */
    juce::Rectangle<float> getFrameSize() const { return frameSize; }

private:
    std::vector<juce::Image> frames;
    juce::Rectangle<float> frameSize;
};

class AnimationComponent : public AnimationImage,
                           public juce::Component,
                           private juce::Timer,
                           private juce::AsyncUpdater {
public:
    AnimationComponent(const juce::String& resourceName, int frameCount, bool filmstrip, int frameIntervalMs = 30);
    ~AnimationComponent() override;

    void setCurrentFrame(int frame);
    int getCurrentFrame() const { return currentFrame; }
    void setOneShot(bool shouldStopAtEnd) { oneShot = shouldStopAtEnd; }
    bool isRunning() const { return isTimerRunning(); }
    /** Moves to the next frame (the timer's work; exposed for tests). */
    void advance();

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    juce::String name;
    int frameCount;
    bool filmstrip;
    int intervalMs;
    int currentFrame = 0;
    bool oneShot = false;

    void followVisibility();
    void timerCallback() override { advance(); }
    void handleAsyncUpdate() override { repaint(); }
};

class Spinner : public AnimationComponent {
public:
    static constexpr int frameCount = 20;
    static constexpr int frameIntervalMs = 30;
    Spinner() : AnimationComponent("animation_spinner_light.png", frameCount, true, frameIntervalMs) {}
};

}  // namespace KeloUI

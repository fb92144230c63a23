/*
 * Tests the ApplicationSettings singleton with a test clock. Change notifications are merged into
 * one, held back between beginUpdate and endUpdate, and skipped when a value is set to what it
 * already holds. Loaded raw text is compared and read by type, save and load round-trip, and
 * saving on another thread runs alongside writes. The store is shared by every test, so each
 * fixture test starts from an emptied store with its pending notifications drained.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/WaitUntil.h"
#include "app/ApplicationSettings.h"
#include "foundation/core/KTestClock.h"
#include "foundation/core/KTime.h"
#include "foundation/io/KIniFile.h"

using Kelo::ApplicationSettings;
using Kelo::KIniFile;
using Kelo::KString;

namespace {

struct CountingListener : ApplicationSettings::Listener {
    std::atomic<int> calls{0};
    void settingsChanged() override { ++calls; }
};

class StoreTest : public ::testing::Test {
protected:
    // Tests move time only through advance() and check its result.
    Kelo::KTestClock clock;  // the store's notification timer runs on it
    ApplicationSettings* store = nullptr;
    CountingListener listener;

    void SetUp() override
    {
        // The store is a process-wide singleton, so each test resets it by loading an empty INI
        // with replace set.
        store = ApplicationSettings::getInstance();
        KIniFile empty;
        store->loadFrom(empty, true);
        // Draining before the listener is added keeps the reset's own notification out of the
        // counts.
        waitQuiet();
        store->addListener(&listener);
    }
    void TearDown() override { store->removeListener(&listener); }

    // Lets pending notifications pass, then forgets them.
    void waitQuiet()
    {
        // 80 on the clock is enough for any pending notification to fire before the count is
        // cleared.
        EXPECT_TRUE(clock.advance(80));
        listener.calls = 0;
    }
    int notificationsAfterWait()
    {
        // 150 on the clock leaves room for one delayed notification to fire before counting.
        EXPECT_TRUE(clock.advance(150));
        return listener.calls.load();
    }
    void loadText(const char* key, const char* value)
    {
        KIniFile ini;
        ini.setString("S", key, value);
        // The value arrives as raw text; the typed-read tests rely on that.
        store->loadFrom(ini, false);
        waitQuiet();
    }
};

}  // namespace

TEST_F(StoreTest, ManyChangesWithinTheDelayGiveOneNotification)
{
    for (int i = 0; i < 10; ++i)
        store->setInt("S", KString("k") + KString::fromInt(i), i);
    EXPECT_EQ(listener.calls.load(), 0);  // asynchronous, about 20 ms later
    // Ten sets within one delay collapse into a single notification.
    EXPECT_EQ(notificationsAfterWait(), 1);

    store->beginUpdate();
    store->setString("S", "a", "x");
    store->setString("S", "b", "y");
    // 60 is past the delay, yet the batch keeps the count at 1 until endUpdate releases one more.
    EXPECT_TRUE(clock.advance(60));
    EXPECT_EQ(listener.calls.load(), 1);  // held back by the batch
    store->endUpdate();
    EXPECT_EQ(notificationsAfterWait(), 2);
}

TEST_F(StoreTest, SettingTheStoredValueAgainIsNoChange)
{
    store->setBool("S", "flag", true);
    waitQuiet();
    store->setBool("S", "flag", true);
    EXPECT_EQ(notificationsAfterWait(), 0);
    store->setBool("S", "flag", false);
    EXPECT_EQ(notificationsAfterWait(), 1);
}

TEST_F(StoreTest, RawValuesCompareByTheirUninterpretedNumber)
{
    // Without a typed read a raw "1" counts as 0: true is a change, false is not.
    loadText("b", "1");
    // Untyped, the raw "1" counts as 0, so setting false matches it and nothing fires; the stored
    // false then beats the default true.
    store->setBool("S", "b", false);
    EXPECT_EQ(notificationsAfterWait(), 0);
    EXPECT_FALSE(store->getBool("S", "b", true));

    loadText("b", "1");
    // true differs from that 0, so exactly one notification fires.
    store->setBool("S", "b", true);
    EXPECT_EQ(notificationsAfterWait(), 1);

    // After a typed read the raw "1" is a boolean true.
    loadText("b", "1");
    // The typed read turns the raw text into a boolean true, so setting true again is no change.
    EXPECT_TRUE(store->getBool("S", "b", false));
    store->setBool("S", "b", true);
    EXPECT_EQ(notificationsAfterWait(), 0);
}

TEST_F(StoreTest, TypedReadsInterpretRawTextOrKeepIt)
{
    loadText("n", "12");
    EXPECT_EQ(store->getInt("S", "n", 5), 12);
    loadText("n", "twelve");
    // Text that cannot be parsed gives the default to a typed read, while getString still returns
    // the raw text.
    EXPECT_EQ(store->getInt("S", "n", 5), 5);
    EXPECT_STREQ(store->getString("S", "n").c_str(), "twelve");

    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"0", false}, {"False", false}, {"no", false}, {"1", true}, {"true", true}, {"Yes", true}};
    for (const auto& c : cases) {
        loadText("b", c.text);
        EXPECT_EQ(store->getBool("S", "b", !c.expected), c.expected) << c.text;
    }
    loadText("b", "maybe");
    // Unrecognised text yields whichever default is passed.
    EXPECT_TRUE(store->getBool("S", "b", true));
    EXPECT_FALSE(store->getBool("S", "b", false));
    // A missing section also yields the default.
    EXPECT_EQ(store->getInt("Missing", "x", 7), 7);
}

TEST_F(StoreTest, EnumAtItsDefaultRemovesTheKeyFromTheNextSave)
{
    const char* const names[] = {"light", "dark", "system"};
    // The last argument, 0, is the default index; storing 1 keeps the key.
    store->setEnum("UI", "Mode", 1, names, 3, 0);
    EXPECT_EQ(store->getEnum("UI", "Mode", 0, names, 3), 1);

    KIniFile ini;
    ini.setString("UI", "Mode", "dark");
    ini.setString("Other", "Keep", "me");
    // Setting the default index removes the key, and saveTo then removes it from an INI that
    // already had it while leaving other sections alone.
    store->setEnum("UI", "Mode", 0, names, 3, 0);
    EXPECT_FALSE(store->hasKey("UI", "Mode"));
    store->saveTo(ini);
    EXPECT_FALSE(ini.hasKey("UI", "Mode"));
    EXPECT_STREQ(ini.getString("Other", "Keep").c_str(), "me");
}

TEST_F(StoreTest, SaveWritesEveryKindAndLoadReplaces)
{
    store->setBool("A", "b", true);
    store->setInt("A", "i", -3);
    store->setString("A", "s", "text");
    KIniFile ini;
    store->saveTo(ini);
    // Booleans are saved as "1", integers in decimal.
    EXPECT_STREQ(ini.getString("A", "b").c_str(), "1");
    EXPECT_STREQ(ini.getString("A", "i").c_str(), "-3");
    EXPECT_STREQ(ini.getString("A", "s").c_str(), "text");

    KIniFile other;
    other.setString("B", "x", "1");
    // A replacing load drops section A entirely.
    store->loadFrom(other, true);
    EXPECT_FALSE(store->hasKey("A", "s"));
    EXPECT_EQ(store->getInt("B", "x"), 1);
}

TEST_F(StoreTest, SaveOnATimerThreadWhileTheInterfaceWrites)
{
    std::atomic<bool> done{false};
    // The saver reads the whole store in a loop while the main thread writes 50 keys in turn; the
    // last write to k49 is i = 1999, since 1999 % 50 = 49, and it must survive.
    std::thread saver([&] {
        while (!done) {
            KIniFile ini;
            store->saveTo(ini);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        store->setInt("Race", KString("k") + KString::fromInt(i % 50), i);
        store->getInt("Race", "k1");
    }
    done = true;
    saver.join();
    EXPECT_EQ(store->getInt("Race", "k49"), 1999);
}

// Not a fixture test: it needs a listener on the heap that it can delete right after removing it.
TEST(StoreListeners, RemovingAListenerWaitsForItsNotificationInProgress)
{
    ApplicationSettings* store = ApplicationSettings::getInstance();
    struct SlowListener : ApplicationSettings::Listener {
        std::atomic<bool> inside{false}, finished{false};
        void settingsChanged() override
        {
            inside = true;
            Kelo::sleepMs(200);
            finished = true;
        }
    };
    auto* slow = new SlowListener;
    store->addListener(slow);
    // Using the current time makes the value differ from any earlier one, so the set is a real
    // change and a notification fires.
    store->setInt("Slow", "k", static_cast<int>(Kelo::nowMs()));
    // Waits until the notification is inside the listener, so the removal happens during the call.
    ASSERT_TRUE(waitUntil([&] { return slow->inside.load(); }));
    store->removeListener(slow);
    // removeListener must have blocked until the 200 ms sleep ended, which finished shows.
    EXPECT_TRUE(slow->finished.load());
    delete slow;  // safe: no notification of it is running any more
}

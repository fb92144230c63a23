// Profile lists under the three threads that meet in them: replies arriving on
// the delivery thread of the scripted remote, the "Profile Discovery" timer
// sending and closing inquiries (driven by the stepped clock on the test's
// thread), and the user switching the remote's and the own profiles. Meant for
// ThreadSanitizer; the end state is checked after the threads are joined.
#include <gtest/gtest.h>

#include <thread>

#include "MIDICIProfileTestSupport.h"

using namespace Pk;

TEST_F(ProfileFixture, RepliesTimerAndUserSwitchesMeetInTheListsWithoutARace)
{
    Kelo::KTestClock clock;
    for (uint8_t i = 1; i <= 4; ++i)
        ownList().addOrUpdate(profileId(i), i % 2 ? 0x7F : 3, false);
    inquire(clock, 0x7F);
    constexpr int Rounds = 1000;

    std::thread replies([&] {
        for (int i = 0; i < Rounds; ++i) {
            std::vector<Bytes> enabled, disabled;
            for (uint8_t p = 1; p <= 5; ++p)
                if ((i + p) % 3 != 0)
                    ((i + p) % 2 ? enabled : disabled).push_back(profileBytes(p));
            remote->send(profileMessage(0x21, i % 4 == 0 ? 0x02 : 0x7F, TestMUID::Remote, own,
                                        replyBody(enabled, disabled)));
        }
    });
    std::thread user([&] {
        for (int i = 0; i < Rounds; ++i) {
            uint8_t p = static_cast<uint8_t>(1 + i % 5);
            remoteList().find(profileId(p))->setEnabled(i % 4 == 0 ? 2 : 0x7F, i % 2 == 0, true);
            ownList().find(profileId(1 + i % 4))->setEnabled(i % 3 == 0 ? 3 : 0x7F, i % 2 == 1, true);
            if (i % 10 == 0)
                remoteList().find(profileId(p))->setSpecificData({static_cast<uint8_t>(i & 0x7F)});
        }
    });
    for (int step = 0; step < 60; ++step) {
        if (step % 10 == 0)
            handler().inquireProfiles(TestMUID::Remote, step % 20 == 0 ? 0x7F : 0x02);
        clock.advance(250);
    }
    replies.join();
    user.join();

    for (const MIDICIProfileList::StatePtr& state : remoteList().profiles())
        EXPECT_EQ(state->enabledMask() & ~state->availableMask(), 0u) << "enabled only where available";
    // After the storm the list settles on what the remote says.
    clock.advance(MIDICIProfileHandler::QuietPeriodMs + 2 * MIDICIProfileHandler::TimerIntervalMs);
    ASSERT_TRUE(handler().outstandingInquiries().empty());
    inquire(clock, 0x7F);
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x7F, TestMUID::Remote, own, replyBody({profileBytes(5)}, {}))));
    clock.advance(MIDICIProfileHandler::QuietPeriodMs + MIDICIProfileHandler::TimerIntervalMs);
    EXPECT_EQ(remoteList().toJSON().toText(Kelo::KVar::Compact), "[{\"id\":[126,1,2,5,1],\"availableChannels\":[127],"
                                                                 "\"enabledChannels\":[127]}]");
}

/*
 * Tests InstanceChannel with real Unix sockets in a temporary directory. It covers forwarding from
 * a secondary to a primary, taking over a socket left by a process that ended without clean-up,
 * staying usable after malformed peers and oversize messages, refusing a peer of another uid, and
 * refusing a directory that is not private or is reached through a symlink. Received collects what
 * the primary's handler delivers on its listener thread and lets a test wait for a count with a
 * timeout.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/InstanceChannel.h"

using Kelo::InstanceChannel;
using Kelo::KString;

namespace {

// Handler calls come from the channel's listener thread, so add, waitFor and size lock the mutex.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(const KString& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line.c_str());
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after 5 seconds, so a lost message fails the test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= count; });
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
};

class ChannelTest : public ::testing::Test {
protected:
    std::string base, dir;
    Received received;

    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kelo-channel-XXXXXX";
        base = mkdtemp(tmpl);
        // A child that does not exist yet, so the channel creates it and its mode can be checked.
        dir = base + "/run";
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + base;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    InstanceChannel::Handler recorder()
    {
        // The handler captures this, so it must not outlive the fixture.
        return [this](const KString& line) { received.add(line); };
    }
};

// Connects to the socket and sends raw bytes, as a misbehaving peer would.
bool sendRaw(const std::string& socketPath, const std::string& bytes)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    // A reply byte counts as acceptance; reading none makes sendRaw return false, which the tests
    // take as refusal.
    char ack = 0;
    if (ok)
        ok = recv(fd, &ack, 1, 0) == 1;
    close(fd);
    return ok;
}

}  // namespace

TEST_F(ChannelTest, SecondCopyForwardsItsCommandLineToTheFirst)
{
    InstanceChannel first("kelo", dir.c_str());
    ASSERT_EQ(first.claim(recorder()), InstanceChannel::Role::Primary) << first.lastError().c_str();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Owner-only access keeps other users away from the socket inside.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    InstanceChannel second("kelo", dir.c_str());
    // A secondary needs no handler.
    ASSERT_EQ(second.claim(nullptr), InstanceChannel::Role::Secondary);
    EXPECT_TRUE(second.forward("-debug \"a b\""));
    // An empty command line is still delivered as one line.
    EXPECT_TRUE(second.forward(""));
    ASSERT_TRUE(received.waitFor(2));
    EXPECT_EQ(received.lines[0], "-debug \"a b\"");
    EXPECT_EQ(received.lines[1], "");
}

TEST_F(ChannelTest, ASocketLeftByACrashedRunIsReplaced)
{
    // The child claims, then leaves with _exit, which skips destructors, so its socket file stays
    // behind as after a crash.
    pid_t child = fork();
    if (child == 0) {
        InstanceChannel crashed("kelo", dir.c_str());
        _exit(crashed.claim(nullptr) == InstanceChannel::Role::Primary ? 0 : 1);  // no clean-up
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/socket").c_str(), &st), 0) << "the crashed run left its socket";

    // The leftover socket has no listener, so the next claim becomes primary, not secondary.
    InstanceChannel next("kelo", dir.c_str());
    ASSERT_EQ(next.claim(recorder()), InstanceChannel::Role::Primary);
    InstanceChannel other("kelo", dir.c_str());
    // other never claims; forward alone reaches the primary.
    EXPECT_TRUE(other.forward("-close"));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.lines[0], "-close");
}

TEST_F(ChannelTest, OversizedOrTruncatedMessagesAreDroppedAndTheChannelKeepsWorking)
{
    InstanceChannel first("kelo", dir.c_str());
    ASSERT_EQ(first.claim(recorder()), InstanceChannel::Role::Primary);
    std::string socketPath = dir + "/socket";

    // An oversized length header followed by one byte must get no acknowledgement.
    std::string hugeHeader("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(sendRaw(socketPath, hugeHeader + "x"));
    std::string shortBody("\x10\x00\x00\x00" "abc", 7);  // promises 16 bytes, sends 3, then closes
    EXPECT_FALSE(sendRaw(socketPath, shortBody));

    InstanceChannel second("kelo", dir.c_str());
    EXPECT_TRUE(second.forward("-verbose"));
    ASSERT_TRUE(received.waitFor(1));
    // Exactly one line arrived: neither malformed message was handed on.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(received.lines[0], "-verbose");

    std::string tooLong(InstanceChannel::maxMessageBytes + 1, 'a');
    // One byte over maxMessageBytes makes forward report failure.
    EXPECT_FALSE(second.forward(tooLong.c_str()));
}

TEST_F(ChannelTest, PeersOfAnotherUserAreRefused)
{
    // Switching uid needs root, so without it the test is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    InstanceChannel first("kelo", dir.c_str());
    ASSERT_EQ(first.claim(recorder()), InstanceChannel::Role::Primary);
    // Let the other user reach the socket at all, so only the credential check stops it.
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod((dir + "/socket").c_str(), 0666), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child moves to another gid and uid; exit 2 means it could not, which fails the check
        // for exit code 0.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // Exit 0 means no acknowledgement came back.
        _exit(sendRaw(dir + "/socket", std::string("\x03\x00\x00\x00" "bad", 7)) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer got an answer";
    EXPECT_EQ(received.size(), 0u);
}

TEST_F(ChannelTest, ADirectoryOthersCanOpenIsNotUsed)
{
    // mkdir's mode is reduced by the umask, so chmod then makes the directory open to everyone;
    // the channel must refuse it rather than reuse it.
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    InstanceChannel channel("kelo", dir.c_str());
    EXPECT_EQ(channel.claim(recorder()), InstanceChannel::Role::Unavailable);
    EXPECT_NE(std::string(channel.lastError().c_str()).find("not a private directory"), std::string::npos);

    std::string link = base + "/link";
    // A path through a symlink is refused even though it leads to base, a directory made by
    // mkdtemp.
    ASSERT_EQ(symlink(base.c_str(), link.c_str()), 0);
    InstanceChannel viaLink("kelo", link.c_str());
    EXPECT_EQ(viaLink.claim(recorder()), InstanceChannel::Role::Unavailable);
}

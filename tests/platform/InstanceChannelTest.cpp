#include <platform/InstanceChannel.h>
#include <support/TempHome.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using qmPlatform::InstanceChannel;

namespace
{
class InstanceChannelTest : public TempHome
{
protected:
    juce::File folder() const { return home.getChildFile ("Library/Caches/quillmark/Tonebay"); }
};

// Collects what a channel receives on its own thread.
struct Inbox
{
    std::mutex mutex;
    std::condition_variable changed;
    juce::StringArray messages;

    std::function<void (const juce::String&)> receiver()
    {
        return [this] (const juce::String& m)
        {
            std::lock_guard<std::mutex> lock (mutex);
            messages.add (m);
            changed.notify_all();
        };
    }

    juce::StringArray waitFor (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::seconds (10), [&] { return messages.size() >= count; });
        return messages;
    }
};
} // namespace

TEST_F (InstanceChannelTest, SecondClaimHandsItsCommandLineToTheFirst)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    ASSERT_NE (first, nullptr);

    // A launch before anyone listens is kept and delivered when the receiver arrives.
    auto second = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--inspect-installation", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::handedOver);
    EXPECT_EQ (second, nullptr);

    Inbox inbox;
    first->setReceiver (inbox.receiver());
    InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "\"a b\" --preview-splash", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::handedOver);

    EXPECT_EQ (inbox.waitFor (2), juce::StringArray ({ "--inspect-installation", "\"a b\" --preview-splash" }));
}

TEST_F (InstanceChannelTest, TheNextLaunchBecomesTheInstanceOnceTheFirstHasEnded)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    first.reset();

    auto next = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::primary);
    EXPECT_NE (next, nullptr);
}

TEST_F (InstanceChannelTest, ALaunchWhileTheInstanceEndsWaitsForItAndBecomesTheNext)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    Inbox inbox;
    first->setReceiver (inbox.receiver());
    first->refuseLaunches();

    // The ending instance takes half a second more to go; the launch waits for it.
    std::thread ending ([&first] { std::this_thread::sleep_for (std::chrono::milliseconds (500)); first.reset(); });
    auto next = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--preview-splash", claim, 10000);
    ending.join();
    EXPECT_EQ (claim, InstanceChannel::Claim::primary);
    EXPECT_NE (next, nullptr);
    EXPECT_TRUE (inbox.messages.isEmpty());

    // One that does not end within the wait leaves the launch busy, and no later than the wait.
    next->refuseLaunches();
    const auto asked = std::chrono::steady_clock::now();
    auto third = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim, 300);
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ (claim, InstanceChannel::Claim::busy);
    EXPECT_EQ (third, nullptr);
    EXPECT_GE (waited, std::chrono::milliseconds (300));
    EXPECT_LT (waited, std::chrono::milliseconds (3000));
}

TEST_F (InstanceChannelTest, KeepsItsFolderPrivateAndNeverFollowsALink)
{
    auto claim = InstanceChannel::Claim::unavailable;
    // A folder left open to others (by an older version, or by hand) is made private again.
    ASSERT_TRUE (folder().createDirectory().wasOk());
    ASSERT_EQ (::chmod (folder().getFullPathName().toRawUTF8(), 0755), 0);
    {
        auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
        ASSERT_EQ (claim, InstanceChannel::Claim::primary);
        struct stat info {};
        ASSERT_EQ (::stat (folder().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
    }

    // A link in place of the folder is refused, so the lock is never taken somewhere else.
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (folder().deleteRecursively());
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder(), true));

    auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::unavailable);
    EXPECT_EQ (channel, nullptr);
    EXPECT_FALSE (elsewhere.getChildFile ("instance.lock").exists());
}

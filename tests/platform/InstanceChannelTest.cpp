#include <platform/InstanceChannel.h>
#include <support/TempHome.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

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

TEST_F (InstanceChannelTest, KeepsItsFolderPrivateAndNeverFollowsALink)
{
    auto claim = InstanceChannel::Claim::unavailable;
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

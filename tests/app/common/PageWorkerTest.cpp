#include <common/PageWorker.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

// The worker thread and one-slot mailbox that the pages share: what goes into the slot and when,
// and that stopping always ends the wait, within its bound when it has one.
namespace
{
/** A one-shot signal between the test and a worker body. */
struct Gate
{
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();

    void open() { promise.set_value(); }
    bool wait (int ms = 5000) const
    {
        return future.wait_for (std::chrono::milliseconds (ms)) == std::future_status::ready;
    }
};
} // namespace

TEST (PageWorker, OfferIsRefusedWhileAMessageIsPendingOrRunning)
{
    PageWorker<int> worker ("offer test");
    auto& box = worker.mailbox();
    std::vector<int> taken;
    Gate took, release, done;

    EXPECT_TRUE (box.offer (1));
    EXPECT_TRUE (box.busy());
    EXPECT_FALSE (box.offer (2)) << "pending";

    worker.start ([&] (PageMailbox<int>& mailbox)
                  {
                      auto first = mailbox.take();
                      taken.push_back (*first);
                      took.open();
                      release.wait();
                      mailbox.finished();
                      done.open();
                      while (auto next = mailbox.take())
                          taken.push_back (*next);
                  });

    ASSERT_TRUE (took.wait());
    EXPECT_TRUE (box.busy());
    EXPECT_FALSE (box.offer (3)) << "running";
    release.open();
    ASSERT_TRUE (done.wait());
    EXPECT_FALSE (box.busy());
    EXPECT_TRUE (box.offer (4));

    // The worker is busy again until it comes back for the next message.
    for (int i = 0; i < 5000 && box.busy(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (worker.stop (5000));
    EXPECT_EQ (taken, (std::vector<int> { 1, 4 }));
    EXPECT_FALSE (box.offer (5)) << "after the exit request";
}

TEST (PageWorker, ReplaceKeepsOnlyTheLaterOfTwoUntakenMessages)
{
    PageWorker<juce::String> worker ("replace test");
    juce::StringArray taken;
    Gate first;

    worker.mailbox().replace ("reload");
    worker.mailbox().replace ("signout");
    worker.start ([&] (PageMailbox<juce::String>& mailbox)
                  {
                      while (auto command = mailbox.take())
                      {
                          taken.add (*command);
                          first.open();
                      }
                  });
    ASSERT_TRUE (first.wait());
    EXPECT_TRUE (worker.stop (5000));
    EXPECT_EQ (taken, juce::StringArray ("signout"));
}

TEST (PageWorker, TimedTakeGivesNothingWhenTheSlotStaysEmpty)
{
    PageWorker<int> worker ("timed test");
    Gate returned;
    bool gotMessage = true;
    bool exitSeen = true;

    worker.start ([&] (PageMailbox<int>& mailbox)
                  {
                      gotMessage = mailbox.take (20).has_value();
                      exitSeen = mailbox.exitRequested();
                      returned.open();
                      while (mailbox.take (60000))
                      {
                      }
                  });
    ASSERT_TRUE (returned.wait());
    EXPECT_FALSE (gotMessage);
    EXPECT_FALSE (exitSeen);

    // The stop ends the minute-long wait at once.
    EXPECT_TRUE (worker.stop (5000));
}

TEST (PageWorker, ExitRequestIsRaisedUnderTheSlotLock)
{
    // A worker that has found the slot empty holds the lock until it sleeps; an exit request
    // that did not wait for the lock could fall in between and leave the worker asleep for ever.
    // The window is too narrow to hit by chance, so a producer holds the lock here instead: its
    // message blocks while it is moved into the slot.
    struct Blocking
    {
        Gate* inside = nullptr;
        Gate* release = nullptr;

        Blocking (Gate* in, Gate* out) : inside (in), release (out) {}
        Blocking (Blocking&& other) noexcept : inside (other.inside), release (other.release)
        {
            other.inside = nullptr;
            if (inside != nullptr)
            {
                inside->open();
                release->wait();
            }
        }
        Blocking& operator= (Blocking&&) = default;
    };

    PageMailbox<Blocking> box;
    Gate inside, release;
    std::thread producer ([&] { box.replace (Blocking { &inside, &release }); });
    ASSERT_TRUE (inside.wait());

    auto stopper = std::async (std::launch::async, [&] { box.requestExit(); });
    EXPECT_EQ (stopper.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    release.open();
    stopper.wait();
    producer.join();
    EXPECT_TRUE (box.exitRequested());
}

TEST (PageWorker, StopWithoutBoundWaitsUntilTheRunningWorkSeesTheExitRequest)
{
    PageWorker<int> worker ("cancel test");
    Gate took;
    std::atomic<bool> completed { false };

    worker.mailbox().offer (1);
    worker.start ([&] (PageMailbox<int>& mailbox)
                  {
                      if (! mailbox.take())
                          return;
                      took.open();
                      while (! mailbox.exitRequested()) // work that checks its cancel predicate
                          std::this_thread::yield();
                      completed = true;
                  });
    ASSERT_TRUE (took.wait());
    EXPECT_TRUE (worker.stop());
    EXPECT_TRUE (completed);
}

TEST (PageWorker, StopWithABoundLeavesAStuckWorkerToEndOnItsOwn)
{
    auto release = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    Gate took;

    {
        PageWorker<int> worker ("bound test");
        worker.mailbox().offer (1);
        // Holds nothing of the test's stack but what it copies: it outlives the worker object.
        worker.start ([release, ended, tookFuture = &took] (PageMailbox<int>& mailbox)
                      {
                          if (! mailbox.take())
                              return;
                          tookFuture->open();
                          release->wait (60000);
                          mailbox.finished();
                          ended->open();
                      });
        ASSERT_TRUE (took.wait());
        EXPECT_FALSE (worker.stop (50));
        EXPECT_FALSE (ended->wait (0));
    }

    // The mailbox stays with the thread after the worker object is gone.
    release->open();
    EXPECT_TRUE (ended->wait());
}

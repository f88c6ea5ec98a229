/*
 * Runs a helper process on a second thread while the calling thread pumps messages, and learns the
 * helper's bus address through a file.
 */
#include "NotificationListener.h"

#include "MessagePump.h"

#include <support/TestPaths.h>

#include <platform/ProcessRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

std::string receiveNotification (const juce::File& folder, const juce::String& name, const std::function<void()>& send)
{
    const auto ready = folder.getChildFile ("bus-address");
    // A file left by an earlier call would already have a size above 0 and end the first wait
    // before this listener is ready.
    ready.deleteFile();
    qmPlatform::ProcessResult result;
    std::atomic<bool> ended { false };
    std::thread listener ([&]
    {
        qmPlatform::ProcessOptions options;
        options.timeoutMs = 60000;
        options.mergeErrorOutput = false;
        result = qmPlatform::runProcess ({ "/usr/bin/dbus-run-session", "--", juce::String (qmTestPaths::binaryDir) + "/tests/qm-bus-listener",
                                           ready.getFullPathName(), name, "30" },
                                         options);
        ended = true;
    });

    // Other processes take their time under a loaded test run; the bounds only end a failing test.
    const bool listening = pumpUntil ([&] { return ended || ready.getSize() > 0; }, 20000) && ! ended;
    if (listening)
    {
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", ready.loadFileAsString().toRawUTF8(), 1);
        send();
    }
    pumpUntil ([&] { return ended.load(); }, 60000);
    // Joined even when the wait above timed out, because the thread writes to this function's
    // locals; `result` is not read before this point.
    listener.join();
    EXPECT_TRUE (listening);
    EXPECT_TRUE (result.succeeded()) << result.errorOutput;
    return result.output;
}

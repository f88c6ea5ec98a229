/*
 * Tests how a plug-in identity and an optional preset are handed to a running qmScore or qmStudio.
 * The fixture writes small app bundles into the temporary home and names them to FakeRunningApps
 * as the running copies; a test then calls a send function while a listener collects the
 * notification. The text that arrives is compared in full, and a log kept by the bundle's own
 * script shows that the app was opened. Refusals are checked by the returned false and the message
 * filled in by reference.
 */
#include <library/VantryScoreBridge.h>

#include <support/FakeRunningApps.h>
#include <support/TempHome.h>
#include <support/page/NotificationListener.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
const char* const score = "music.quillmark.qmcompose";
const char* const studio = "com.quillmark.musicdaw";
const char* const identifier = "au:61756d75:536e7a70:516d726b";

class HandOff : public TempHome
{
protected:
    // An application bundle whose executable, a script, adds a line to a file beside itself each
    // time it is opened.
    qmPlatform::RunningApp app (const juce::String& name, const juce::String& bundleId, int processId = 100)
    {
        const auto bundle = home.getChildFile ("Applications/" + name + ".app");
        writeFile (bundle.getChildFile ("Contents/Info.plist"),
                   "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>" + bundleId
                       + "</string><key>CFBundleExecutable</key><string>run</string></dict></plist>");
        const auto script = bundle.getChildFile ("Contents/MacOS/run");
        // $0 is the script's own path, so the log is run.log beside it, where openings() reads it.
        // Appending keeps one line per start, so a second start would show as a second line.
        writeFile (script, "#!/bin/sh\necho opened >> \"$0.log\"\n");
        EXPECT_TRUE (script.setExecutePermission (true));
        return { bundleId, bundle, processId };
    }

    static juce::StringArray openings (const qmPlatform::RunningApp& app)
    {
        // A missing log loads as an empty string and gives an empty array, so "not opened yet"
        // needs no case of its own. Trimming drops the newline that echo leaves at the end.
        return juce::StringArray::fromLines (app.bundle.getChildFile ("Contents/MacOS/run.log").loadFileAsString().trimEnd());
    }

    static bool waitUntil (const std::function<bool()>& condition)
    {
        // Other processes take their time under a loaded test run; this bound only ends a failing test.
        for (int i = 0; i < 2000; ++i)
        {
            if (condition())
                return true;
            juce::Thread::sleep (10);
        }
        // One last look after the final sleep; 2000 rounds of 10 ms make about 20 seconds at most.
        return condition();
    }

    std::string listen (const juce::String& name, const std::function<void()>& send)
    {
        return receiveNotification (home, name, send);
    }

    // Declared before the fake so that JUCE's message system outlives it: members are destroyed in
    // reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    FakeRunningApps running;
};
} // namespace

TEST_F (HandOff, RefusesWithoutExactlyOneRunningCopy)
{
    // Its identifier is the notation app's with ".helper" added, so a match by prefix would
    // wrongly accept it.
    const auto lookalike = app ("Helper", juce::String (score) + ".helper");
    const struct { const char* name; bool toStudio; std::vector<qmPlatform::RunningApp> apps; const char* message; } cases[] = {
        { "notation app not running", false, {}, "Open qmScore and a score first." },
        { "only an app of a longer identifier", false, { lookalike }, "Open qmScore and a score first." },
        { "DAW not running, the notation app is", true, { app ("qmScore", score) }, "Open qmStudio and select a MIDI clip first." },
        { "two notation apps", false, { app ("qmScore", score, 1), app ("qmScore", score, 2) }, "Open only one qmScore instance before sending." },
        { "two DAWs", true, { app ("qmStudio", studio, 3), app ("Other qmStudio", studio, 4) }, "Open only one qmStudio instance before sending." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        running.set (c.apps);
        juce::String message;
        EXPECT_FALSE (qmVantry::send (identifier, "Preset", message, c.toStudio));
        EXPECT_EQ (message, c.message);
    }
}

TEST (HandOffRequest, IsOneLineOfJsonWithThePresetOnlyWhenChosen)
{
    EXPECT_EQ (qmVantry::requestText (identifier, ""), "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\"}");
    EXPECT_EQ (std::string (qmVantry::requestText (identifier, juce::CharPointer_UTF8 ("Wah \xe2\x80\x94 TIDAL WAH")).toRawUTF8()),
               "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\", \"preset\": \"Wah \xe2\x80\x94 TIDAL WAH\"}");
}

TEST_F (HandOff, ReachesTheNotationAppByteForByte)
{
    const auto notation = app ("qmScore", score);
    running.set ({ notation });
    // The literal is split after \x07 because a hex escape takes in each hex digit that follows,
    // and "be" of "bell" would join it.
    const juce::String preset (juce::CharPointer_UTF8 ("Wah \xe2\x80\x94 LOWLAND WAH \"quoted\" back\\slash\ttab\x07" "bell"));

    const auto received = listen ("music.quillmark.vantry.load.qmscore.v1", [&]
    {
        // A preset that cannot travel on the bus: refused before anything is opened or sent.
        juce::String message;
        // 0xd800 is half of a surrogate pair and has no valid UTF-8 form. It goes first, so
        // anything sent for it would reach the listener ahead of the good request.
        EXPECT_FALSE (qmVantry::sendToScore (identifier, juce::String::charToString (0xd800), message));
        EXPECT_EQ (message, "Unable to prepare the selection.");

        EXPECT_TRUE (qmVantry::sendToScore (identifier, preset, message));
        EXPECT_EQ (message, "If no prompt appears, open a score in qmScore and try again.");
    });

    EXPECT_EQ (received, "music.quillmark.vantry.load.qmscore.v1\nrequest\n"
                         "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\", "
                         "\"preset\": \"Wah \xe2\x80\x94 LOWLAND WAH \\\"quoted\\\" back\\\\slash\\ttab\\u0007bell\"}");
    // The running copy was opened once, by the request that was sent.
    EXPECT_TRUE (waitUntil ([&] { return ! openings (notation).isEmpty(); }));
    // The wait above is needed because the script runs in a process of its own; the exact
    // comparison then rules out a second opening.
    EXPECT_EQ (openings (notation), juce::StringArray ("opened"));
}

TEST_F (HandOff, ReachesTheDawWithoutAPresetForTheDefaultPreset)
{
    const auto daw = app ("qmStudio", studio);
    // Both apps run, so the request has to pick its target by identifier and not by being the one
    // app there.
    running.set ({ daw, app ("qmScore", score) });

    const auto received = listen ("music.quillmark.vantry.load.qmstudio.v1", [&]
    {
        juce::String message;
        EXPECT_TRUE (qmVantry::sendToStudio (identifier, "", message));
        EXPECT_EQ (message, "If no prompt appears, select one MIDI clip in qmStudio and try again.");
    });

    EXPECT_EQ (received, "music.quillmark.vantry.load.qmstudio.v1\nrequest\n"
                         "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\"}");
    EXPECT_TRUE (waitUntil ([&] { return ! openings (daw).isEmpty(); }));
}

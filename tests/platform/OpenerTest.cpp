/*
 * Checks that addresses and applications reach the desktop through `qmPlatform::systemOpener`, and
 * that a replacement can stand in for it. The fixture registers a shell script as the handler for
 * https and mailto, and the app bundles hold a script too, so each start leaves a file behind.
 * Those scripts run in processes of their own, so the tests poll for the files, or pause briefly
 * before they check that none appeared.
 */
#include <platform/Opener.h>

#include <support/RecordingOpener.h>
#include <support/TempHome.h>

#include <sys/stat.h>

namespace
{
/** A scratch desktop whose handler for https and mailto addresses writes each argument it gets
    on a line of its own. */
class SystemOpener : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        recorder = home.getChildFile ("recorder");
        // One line per argument makes an address that was split show up as several lines. `$0` is
        // the script's own path, so the output lands in `recorder.out` beside it, and appending
        // keeps the lines of earlier runs.
        writeFile (recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.out\"\n");
        ASSERT_EQ (::chmod (recorder.getFullPathName().toRawUTF8(), 0755), 0);
        writeFile (home.getChildFile (".local/share/applications/recorder.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.getFullPathName()
                       + " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
        // The desktop entry above offers the script for both schemes; this list makes it the
        // default for them.
        writeFile (home.getChildFile (".config/mimeapps.list"),
                   "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
                   "x-scheme-handler/mailto=recorder.desktop\n");
    }

    /** What the handler received, once it has written `lines` lines. */
    juce::StringArray received (int lines)
    {
        const auto out = recorder.getSiblingFile ("recorder.out");
        juce::StringArray got;
        // Tries for up to 20 s in steps of 20 ms. On a timeout it returns what is there, so the
        // caller's own checks fail and show it. A file not yet written reads as empty text and
        // gives no lines.
        for (int waited = 0; waited < 20000; waited += 20)
        {
            got = juce::StringArray::fromLines (out.loadFileAsString().trimEnd());
            got.removeEmptyStrings();
            if (got.size() >= lines)
                break;
            juce::Thread::sleep (20);
        }
        return got;
    }

    juce::File recorder;
};

/** An app bundle whose executable writes a file beside the bundle. */
juce::File makeApp (const juce::File& folder, const juce::String& executableName)
{
    const auto app = folder.getChildFile ("Tool.app");
    writeFile (app.getChildFile ("Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>" + executableName + "</string></dict></plist>\n");
    // The script is called `Tool` whatever name the property list gives, so a different
    // `executableName` makes a bundle whose list and contents disagree.
    const auto executable = app.getChildFile ("Contents/MacOS/Tool");
    writeFile (executable, "#!/bin/sh\necho started > \"" + folder.getChildFile ("started").getFullPathName() + "\"\n");
    ::chmod (executable.getFullPathName().toRawUTF8(), 0755);
    return app;
}

bool appeared (const juce::File& file)
{
    for (int waited = 0; waited < 20000 && ! file.exists(); waited += 20)
        juce::Thread::sleep (20);
    return file.exists();
}
} // namespace

TEST_F (SystemOpener, HandsAnAddressToItsHandlerAsOneArgument)
{
    // A shell that evaluated this address would run `touch` and leave a file called `pwned`. The
    // space and the quotation marks would break it up if it were joined into a command line.
    const juce::String tricky = "https://quillmark.test/shop/?q=$(touch pwned)&x=`id`;ls '\"";
    EXPECT_TRUE (qmPlatform::systemOpener().openAddress (tricky));
    EXPECT_TRUE (qmPlatform::systemOpener().openAddress ("mailto:learning@quillmark.test"));
    const auto got = received (2);
    ASSERT_EQ (got.size(), 2);
    // The two handlers run independently and may write in either order, so the lines are looked up
    // by content and not by position.
    EXPECT_TRUE (got.contains ("mailto:learning@quillmark.test"));
    EXPECT_TRUE (got.contains (tricky));
    EXPECT_FALSE (home.getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (SystemOpener, OpensNoOtherKindOfAddress)
{
    // The last two differ from an accepted address only by an upper-case scheme and a leading
    // space, and are refused as well.
    for (const auto* address : { "http://quillmark.test/", "file:///etc/passwd", "javascript:alert(1)", "ftp://quillmark.test/",
                                 "", "HTTPS://quillmark.test/", " https://quillmark.test/" })
    {
        SCOPED_TRACE (address);
        EXPECT_FALSE (qmPlatform::systemOpener().openAddress (address));
    }
    // Gives a handler started by mistake time to write before its absence is checked.
    juce::Thread::sleep (200);
    EXPECT_FALSE (recorder.getSiblingFile ("recorder.out").exists());
}

TEST_F (SystemOpener, StartsTheExecutableAnAppBundleNames)
{
    EXPECT_TRUE (qmPlatform::systemOpener().openApplication (makeApp (home, "Tool")));
    EXPECT_TRUE (appeared (home.getChildFile ("started")));

    // A folder of its own, since `started` already exists in `home` after the successful start
    // above.
    const auto other = home.getChildFile ("other");
    ASSERT_TRUE (other.createDirectory().wasOk());
    // "../MacOS/Tool" leads back to the real script when joined to `Contents/MacOS`, so looking
    // for an existing file would not be enough to refuse it.
    for (const auto* name : { "../MacOS/Tool", "Missing", "", ".." })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (qmPlatform::systemOpener().openApplication (makeApp (other, name)));
    }
    EXPECT_FALSE (qmPlatform::systemOpener().openApplication (home.getChildFile ("Nothing.app")));
    juce::Thread::sleep (200);
    EXPECT_FALSE (other.getChildFile ("started").exists());
}

TEST (Opener, GoesThroughAReplacementWhileItExists)
{
    // Compares addresses of objects: the replacement takes over when it is constructed and gives
    // way to the system's opener when its scope ends.
    EXPECT_EQ (&qmPlatform::opener(), &qmPlatform::systemOpener());
    {
        RecordingOpener recorder;
        EXPECT_EQ (&qmPlatform::opener(), &recorder);
        EXPECT_TRUE (qmPlatform::openAddress ("https://quillmark.test/shop/"));
        EXPECT_TRUE (qmPlatform::openApplication (juce::File ("/Applications/qmStudio.app")));
        EXPECT_EQ (recorder.addresses, juce::StringArray ("https://quillmark.test/shop/"));
        EXPECT_EQ (recorder.applications, juce::Array<juce::File> ({ juce::File ("/Applications/qmStudio.app") }));
    }
    EXPECT_EQ (&qmPlatform::opener(), &qmPlatform::systemOpener());
}

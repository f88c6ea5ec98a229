#include "TempHome.h"

#include <platform/FileSystem.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
const juce::String folderPrefix ("tonebay-test-");
// Killed processes are gone within milliseconds; the bound only ends a test that cannot tidy up.
constexpr int endLimitMs = 5000;

/** The test process that made a folder "tonebay-test-<pid>-XXXXXX", or 0 for any other name. */
int ownerOf (const juce::String& name)
{
    const auto rest = name.fromFirstOccurrenceOf (folderPrefix, false, false);
    const auto digits = rest.upToFirstOccurrenceOf ("-", false, false);
    if (! name.startsWith (folderPrefix) || digits.isEmpty() || digits.length() == rest.length()
        || ! digits.containsOnly ("0123456789"))
        return 0;
    return digits.getIntValue();
}

/** Folders of test processes that ended without tidying up (a crash, a kill) go. */
void removeStaleFolders (const juce::File& temp)
{
    for (const auto& folder : temp.findChildFiles (juce::File::findDirectories, false, folderPrefix + "*"))
        if (const int owner = ownerOf (folder.getFileName());
            owner > 0 && ::kill (owner, 0) != 0 && errno == ESRCH)
            qmPlatform::removeTree (folder);
}

/** True while a process exists and has not ended (a zombie has). */
bool alive (int pid)
{
    juce::StringArray fields;
    fields.addTokens (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString()
                          .fromLastOccurrenceOf (")", false, false), true);
    return fields.size() > 0 && fields[0] != "Z";
}
} // namespace

void TempHome::SetUp()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    removeStaleFolders (temp);
    // mkdtemp, because tests run in parallel processes: probing for a free name would race.
    auto pattern = temp.getChildFile (folderPrefix + juce::String (::getpid()) + "-XXXXXX").getFullPathName().toStdString();
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    top = juce::File (pattern);
    home = top.getChildFile ("home");
    systemRoot = top.getChildFile ("root");
    ASSERT_TRUE (home.createDirectory().wasOk());
    ASSERT_TRUE (systemRoot.createDirectory().wasOk());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TONEBAY_SYSTEM_ROOT", systemRoot.getFullPathName().toRawUTF8(), 1);
}

void TempHome::TearDown()
{
    endProcessesInThisHome();
    // The toolkit's recursive delete leaves sockets (the instance channel's, the keyring's).
    if (top.isDirectory())
    {
        EXPECT_TRUE (qmPlatform::removeTree (top)) << "Could not remove the test's folder " << top.getFullPathName();
    }
}

bool TempHome::runsInThisHome (int pid) const
{
    juce::MemoryBlock environment;
    if (home == juce::File() || ! juce::File ("/proc/" + juce::String (pid) + "/environ").loadFileAsData (environment))
        return false;
    juce::StringArray variables;
    variables.addTokens (juce::String::fromUTF8 (static_cast<const char*> (environment.getData()), (int) environment.getSize()),
                         juce::String::charToString (0), "");
    return variables.contains ("HOME=" + home.getFullPathName());
}

void TempHome::endProcessesInThisHome() const
{
    // Every process the test started inherited its HOME: daemons, the program, whatever those
    // started. Two rounds, for a child started just before its parent was killed.
    for (int round = 0; round < 2; ++round)
    {
        juce::Array<int> killed;
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = entry.getFileName();
            const int pid = name.getIntValue();
            if (name.containsOnly ("0123456789") && pid > 0 && pid != ::getpid() && runsInThisHome (pid)
                && ::kill (pid, SIGKILL) == 0)
                killed.add (pid);
        }
        for (int waited = 0; waited < endLimitMs; waited += 10)
        {
            bool any = false;
            for (const int pid : killed)
                any = any || alive (pid);
            if (! any)
                break;
            ::usleep (10 * 1000);
        }
    }
}

void writeFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (out.writeText (text, false, false, nullptr));
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
}

void writeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File::createSymbolicLink (link, target, false));
}

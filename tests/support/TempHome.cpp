#include "TempHome.h"

#include <cstdlib>
#include <string>

void TempHome::SetUp()
{
    // mkdtemp, because tests run in parallel processes: probing for a free name would race.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tonebay-test-XXXXXX").getFullPathName().toStdString();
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
    if (top.isDirectory())
        top.deleteRecursively (false);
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

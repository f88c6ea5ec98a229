/*
 * Writes small bundle folders to disk, seals them and turns their files into package entries. One
 * record supplies the identifier, version and executable name that make() writes, and packed()
 * reads the folder as it stands at that moment, so sealing or altering a bundle has to come before
 * packing it.
 */
#include "BundleFixture.h"

#include "TempHome.h"

#include <CodeSeal.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>

namespace qmTestBundle
{
juce::String make (const juce::File& folder, const qmDelivery::Bundle& record, const juce::String& executableBytes)
{
    // The record's strings enter the XML unescaped, so they must not hold characters such as & or
    // <.
    writeFile (folder.getChildFile ("Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleIdentifier</key><string>" + record.identifier + "</string>\n"
               "<key>CFBundleShortVersionString</key><string>" + record.version + "</string>\n"
               "<key>CFBundleExecutable</key><string>" + record.executable + "</string>\n"
               "</dict></plist>\n");
    const auto executable = folder.getChildFile ("Contents/MacOS/" + record.executable);
    writeFile (executable, executableBytes);
    return qmDelivery::fileChecksum (executable);
}

void seal (const juce::File& folder, const juce::String& team)
{
    juce::String error;
    // A failed assertion returns from this helper only; the calling test carries on unless it
    // checks for the failure.
    ASSERT_TRUE (qmCodeSeal::seal (folder, qmCodeSeal::devKey(), team, error)) << error;
}

std::vector<qmTestZip::Entry> packed (const juce::File& folder, const juce::String& path)
{
    std::vector<qmTestZip::Entry> entries;
    // With the path "AU/Test.component", the property list becomes
    // "AU/Test.component/Contents/Info.plist".
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        entries.push_back (qmTestZip::file (path + "/" + f.getRelativePathFrom (folder), f.loadFileAsString().toStdString()));
    return entries;
}

qmDelivery::Bundle record (const juce::String& path)
{
    qmDelivery::Bundle b;
    // "AU/Test.component" gives the format "AU" and the identifier "music.quillmark.test.au"; a
    // path without a slash becomes the format as a whole.
    b.format = path.upToFirstOccurrenceOf ("/", false, false);
    b.path = path;
    b.identifier = "music.quillmark.test." + b.format.toLowerCase();
    b.version = "1.2.3";
    b.executable = "Test";
    return b;
}
} // namespace qmTestBundle

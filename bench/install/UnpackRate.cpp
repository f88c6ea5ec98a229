// qm-bench-unpack PACKAGE [ROUNDS]: how fast the installer unpacks a release package
// (qmDelivery::extractVerified: the archive checks, the unpacking and the check of every unpacked
// entry) against bsdtar unpacking the same package with the options of a careful installation.
// Rounds alternate between the two, each into a new folder beside the package, with the package
// in the page cache and the disk written back before each round. Prints the medians in seconds
// (default 5 rounds). The package may hold no links: the bench release names no product folder.

#include <engine/package/PackageVerification.h>

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds (double startMs) { return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0; }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fputs ("usage: qm-bench-unpack PACKAGE [ROUNDS]\n", stderr);
        return 2;
    }
    const juce::File package (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1])));
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 5;
    const auto work = package.getSiblingFile ("unpack-bench");
    work.deleteRecursively();

    // One read to bring the package into the page cache.
    juce::MemoryBlock ignored;
    package.loadFileAsData (ignored);
    ignored.reset();

    std::vector<double> ours, bsdtar;
    for (int i = 0; i < 2 * rounds; ++i)
    {
        const auto folder = work.getChildFile (juce::String (i));
        ::sync();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if ((i % 2 == 0) == (i / 2 % 2 == 0))
        {
            juce::String message;
            if (! qmDelivery::extractVerified (package, {}, folder, message, {}))
            {
                std::fprintf (stderr, "qm-bench-unpack: %s\n", message.toRawUTF8());
                return 1;
            }
            ours.push_back (seconds (start));
        }
        else
        {
            folder.createDirectory();
            qmPlatform::ProcessOptions options;
            options.environment = { { "LC_ALL", "C.UTF-8" } };
            const auto result = qmPlatform::runProcess ({ "/usr/bin/bsdtar", "-x", "--no-same-owner", "--no-same-permissions",
                                                          "--no-acls", "--no-xattrs", "--no-fflags",
                                                          "--options", "zip:hdrcharset=UTF-8", "-f",
                                                          package.getFullPathName(), "-C", folder.getFullPathName() },
                                                        options);
            if (! result.succeeded())
            {
                std::fprintf (stderr, "qm-bench-unpack: bsdtar failed: %s\n", result.output.c_str());
                return 1;
            }
            bsdtar.push_back (seconds (start));
        }
        folder.deleteRecursively();
    }
    work.deleteRecursively();
    std::printf ("unpack: ours %.2f s, bsdtar %.2f s (medians of %d rounds)\n", median (ours), median (bsdtar), rounds);
    return 0;
}

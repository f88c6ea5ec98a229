// qm-bench-unpack PACKAGE [ROUNDS]: how fast the installer unpacks a release package
// (qmDelivery::extractVerified: the archive checks, the unpacking and the check of every unpacked
// entry) against bsdtar unpacking the same package with the options of a careful installation,
// once as one bsdtar and once as N at once (N = the cores this process may use), each given every
// N-th file of the package's list. Rounds take the three in turns, each into a new folder beside
// the package, with the package in the page cache and the disk written back before each round.
// Prints the medians in seconds (default 5 rounds of each). The package may hold no links: the
// bench release names no product folder.

#include <engine/package/PackageVerification.h>

#include <platform/ProcessRunner.h>
#include <platform/ZipListing.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <thread>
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

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    return ::sched_getaffinity (0, sizeof (set), &set) == 0 ? std::max (1, CPU_COUNT (&set)) : 1;
}

// bsdtar as a careful installation runs it, with `more` arguments before the package's name.
bool bsdtar (const juce::File& package, const juce::File& folder, const juce::StringArray& more)
{
    qmPlatform::ProcessOptions options;
    options.environment = { { "LC_ALL", "C.UTF-8" } };
    juce::StringArray commandLine { "/usr/bin/bsdtar", "-x", "--no-same-owner", "--no-same-permissions", "--no-acls",
                                    "--no-xattrs", "--no-fflags", "--options", "zip:hdrcharset=UTF-8" };
    commandLine.addArray (more);
    commandLine.addArray ({ "-f", package.getFullPathName(), "-C", folder.getFullPathName() });
    const auto result = qmPlatform::runProcess (commandLine, options);
    if (! result.succeeded())
        std::fprintf (stderr, "qm-bench-unpack: bsdtar failed: %s\n", result.output.c_str());
    return result.succeeded();
}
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

    // The files of the package (folders are made on the way), every N-th in each part.
    const int cores = usableCores();
    std::vector<qmPlatform::ZipEntry> entries;
    if (qmPlatform::listZip (package, 100000, entries) != qmPlatform::ZipListResult::listed)
    {
        std::fputs ("qm-bench-unpack: the package cannot be listed\n", stderr);
        return 1;
    }
    std::vector<juce::StringArray> partNames ((size_t) cores);
    size_t next = 0;
    for (const auto& entry : entries)
        if (! entry.folder)
            partNames[next++ % partNames.size()].add (entry.name);
    const auto parts = work.getChildFile ("parts");
    parts.createDirectory();
    for (size_t k = 0; k < partNames.size(); ++k)
        parts.getChildFile (juce::String ((int) k)).replaceWithText (partNames[k].joinIntoString ("\n") + "\n");

    std::vector<double> ours, one, many;
    for (int i = 0; i < 3 * rounds; ++i)
    {
        const auto folder = work.getChildFile (juce::String (i));
        ::sync();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const int kind = (i + i / 3) % 3;  // the order turns from round to round
        if (kind == 0)
        {
            juce::String message;
            if (! qmDelivery::extractVerified (package, {}, folder, message, {}))
            {
                std::fprintf (stderr, "qm-bench-unpack: %s\n", message.toRawUTF8());
                return 1;
            }
            ours.push_back (seconds (start));
        }
        else if (kind == 1)
        {
            folder.createDirectory();
            if (! bsdtar (package, folder, {}))
                return 1;
            one.push_back (seconds (start));
        }
        else
        {
            folder.createDirectory();
            std::vector<std::thread> runs;
            std::vector<char> done ((size_t) cores, 0);
            for (int k = 0; k < cores; ++k)
                runs.emplace_back ([&, k] { done[(size_t) k] = bsdtar (package, folder, { "-T", parts.getChildFile (juce::String (k)).getFullPathName() }); });
            for (auto& run : runs)
                run.join();
            if (std::count (done.begin(), done.end(), 0) != 0)
                return 1;
            many.push_back (seconds (start));
        }
        folder.deleteRecursively();
    }
    work.deleteRecursively();
    std::printf ("unpack: ours %.2f s, one bsdtar %.2f s, %d bsdtar at once %.2f s (medians of %d rounds)\n", median (ours),
                 median (one), cores, median (many), rounds);
    return 0;
}

// qm-bench-digest FILE [ROUNDS]: how fast the installer digests a file (qmDelivery::fileChecksum,
// the SHA-256 of every package and bundle check), with the file read from the page cache.
// Prints "digest <MiB/s> MiB/s", the median of the rounds (default 5) after one warm-up round.

#include <engine/storage/BundleFiles.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fputs ("usage: qm-bench-digest FILE [ROUNDS]\n", stderr);
        return 2;
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1])));
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 5;
    const auto mebibytes = (double) file.getSize() / (1024.0 * 1024.0);

    if (qmDelivery::fileChecksum (file).isEmpty())
    {
        std::fprintf (stderr, "qm-bench-digest: cannot read %s\n", argv[1]);
        return 1;
    }

    std::vector<double> rates;
    for (int i = 0; i < rounds; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        qmDelivery::fileChecksum (file);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        rates.push_back (mebibytes / seconds);
    }
    std::sort (rates.begin(), rates.end());
    std::printf ("digest %.0f MiB/s\n", rates[rates.size() / 2]);
    return 0;
}

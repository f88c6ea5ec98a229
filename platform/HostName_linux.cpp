#include "HostName.h"

#include <sys/stat.h>

namespace qmPlatform
{
namespace
{
    // One value of an environment-style file: single quotes keep everything, double quotes
    // and bare values take a backslash as an escape for the next character.
    juce::String unquote (const juce::String& raw)
    {
        const auto value = raw.trim();
        if (value.length() >= 2 && value.startsWithChar ('\'') && value.endsWithChar ('\''))
            return value.substring (1, value.length() - 1);

        const bool quoted = value.length() >= 2 && value.startsWithChar ('"') && value.endsWithChar ('"');
        const auto inner = quoted ? value.substring (1, value.length() - 1) : value;
        juce::String result;
        for (auto p = inner.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();
            if (c == '\\' && ! p.isEmpty())
                c = p.getAndAdvance();
            result += juce::String::charToString (c);
        }
        return result;
    }
} // namespace

juce::String prettyHostNameIn (const juce::String& machineInfo)
{
    juce::String name;
    for (const auto& line : juce::StringArray::fromLines (machineInfo))
    {
        const auto trimmed = line.trimStart();
        if (trimmed.startsWith ("PRETTY_HOSTNAME="))
            name = unquote (trimmed.fromFirstOccurrenceOf ("=", false, false)).trim();
    }
    return name;
}

juce::String prettyHostName()
{
    const char* path = "/etc/machine-info";
    struct stat info {};
    // A regular file only: reading a FIFO put in its place would never end.
    if (::stat (path, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > 65536)
        return {};
    return prettyHostNameIn (juce::File (path).loadFileAsString());
}
} // namespace qmPlatform

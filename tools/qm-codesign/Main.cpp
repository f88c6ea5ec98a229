// qm-codesign: seals the maker's bundles and checks their seals (see CodeSeal.h for the format).
//
//   qm-codesign --sign [--key key.pem] [--team TEAM] bundle
//       seals the bundle; without --key the development build's sealing key is used, without
//       --team the maker's team
//   qm-codesign --verify [--deep] [--strict] bundle
//       checks the seal and every file; silent with exit code 0 when it holds, otherwise one line
//       "bundle: reason" and exit code 1 (--deep is implied: the seal covers nested bundles)
//   qm-codesign -dv [--verbose=N] bundle
//       prints the seal's details, TeamIdentifier among them; exit code 1 when there is no valid seal
//
// Exit code 2 for a command line it does not understand.

#include "CodeSeal.h"

#include <engine/release/ReleaseManifest.h>

#include <cstdio>

namespace
{
void print (std::FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fflush (stream);
}

int usage()
{
    print (stderr, "usage: qm-codesign --sign [--key key.pem] [--team TEAM] bundle\n"
                   "       qm-codesign --verify [--deep] [--strict] bundle\n"
                   "       qm-codesign -dv [--verbose=N] bundle\n");
    return 2;
}

juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    if (args.size() < 2)
        return usage();

    const auto action = args[0];
    const auto bundle = fileArgument (args[args.size() - 1]);
    const auto options = juce::StringArray (args.begin() + 1, args.size() - 2);
    juce::String error;

    if (action == "--sign")
    {
        auto key = qmCodeSeal::devKey();
        juce::String team = qmDelivery::signingTeam;
        for (int i = 0; i < options.size(); i += 2)
        {
            if (i + 1 >= options.size())
                return usage();
            if (options[i] == "--key")
                key = fileArgument (options[i + 1]);
            else if (options[i] == "--team")
                team = options[i + 1];
            else
                return usage();
        }
        if (! qmCodeSeal::seal (bundle, key, team, error))
        {
            print (stderr, "qm-codesign: " + error + "\n");
            return 1;
        }
        return 0;
    }

    if (action == "--verify")
    {
        bool strict = false;
        for (const auto& option : options)
        {
            if (option == "--strict")
                strict = true;
            else if (option != "--deep")
                return usage();
        }
        if (! qmCodeSeal::verify (bundle, strict, error))
        {
            print (stderr, bundle.getFullPathName() + ": " + error + "\n");
            return 1;
        }
        return 0;
    }

    if (action == "-dv" || action == "-d")
    {
        for (const auto& option : options)
            if (! option.startsWith ("--verbose") && option != "-v")
                return usage();
        juce::String details;
        if (! qmCodeSeal::describe (bundle, details, error))
        {
            print (stderr, bundle.getFullPathName() + ": " + error + "\n");
            return 1;
        }
        print (stdout, details);
        return 0;
    }

    return usage();
}

// qm-sign: wraps a release manifest in a signed envelope with a development key.
//
//   qm-sign [--key key.pem] manifest.json [envelope.json]
//
// Without --key the development build's delivery key is used. The manifest's bytes are signed
// as they are; the envelope goes to the named file or to standard output.

#include "DevSigner.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    auto key = qmDevSign::deliveryKey();
    if (args.size() >= 2 && args[0] == "--key")
    {
        key = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        args.removeRange (0, 2);
    }

    if (args.size() < 1 || args.size() > 2)
    {
        std::fputs ("usage: qm-sign [--key key.pem] manifest.json [envelope.json]\n", stderr);
        return 2;
    }

    juce::MemoryBlock manifest;
    if (! juce::File::getCurrentWorkingDirectory().getChildFile (args[0]).loadFileAsData (manifest))
    {
        std::fputs ("qm-sign: cannot read the manifest\n", stderr);
        return 1;
    }

    const auto envelope = qmDevSign::envelope (key, manifest);
    if (envelope.isEmpty())
    {
        std::fputs ("qm-sign: cannot sign with the key\n", stderr);
        return 1;
    }

    if (args.size() == 2)
    {
        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        const auto text = (envelope + "\n").toStdString();
        FILE* file = std::fopen (out.getFullPathName().toRawUTF8(), "wb");
        const bool written = file != nullptr && std::fwrite (text.data(), 1, text.size(), file) == text.size();
        if (file == nullptr || std::fclose (file) != 0 || ! written)
        {
            std::fputs ("qm-sign: cannot write the envelope\n", stderr);
            return 1;
        }
        return 0;
    }

    std::fputs ((envelope + "\n").toRawUTF8(), stdout);
    return 0;
}

#pragma once

#include <juce_core/juce_core.h>

/** Every place the engine installs into, looks at or keeps its own files in, each named once. */
namespace qmDelivery
{
/** The home folder, whose folders are the user's. Any thread. */
juce::File home();

/** Whose folder: the user's, in the home folder, or the whole system's, under the system root. */
enum class Domain
{
    user,
    system
};

/** The folder a format's bundles are installed in, in a domain: "Library/Audio/Plug-Ins/Components"
    (AU), "Library/Audio/Plug-Ins/VST3" (VST3), "Applications" (Standalone); AAX has only the
    system's "Library/Application Support/Avid/Audio/Plug-Ins". An empty file object for any other
    format or domain. Any thread. */
juce::File formatFolder (const juce::String& format, Domain domain);

/** The maker's own folder inside the AAX folder, and inside the user's Applications folder. */
inline constexpr const char* aaxBrandFolder = "quillmark";
inline constexpr const char* applicationsBrandFolder = "quillmarkMusic";

/** The install root of a format: "AU", "VST3" and "Standalone" under the home folder, "AAX" in the
    system-wide AAX folder; an empty file object for any other format. Any thread. */
juce::File rootFor (const juce::String& format);

/** The user's Application Support folder ("Library/Application Support" in the home folder). */
juce::File support();

/** The maker's app of this name (without ".app") where a user would open it: the first folder of
    the user's Applications/quillmarkMusic, the user's Applications and the system's Applications
    that holds it; an empty file object when none does. Only reads; any thread. */
juce::File installedApp (const juce::String& name);

/** The DAW's sound library folder and installed app, under the home folder. */
juce::File dawLibrary();
juce::File dawApp();

/** The installers' download cache, "quillmark/InstallerCache" under Application Support; one
    folder per product (its sku), one per release version inside that. */
juce::File installerCache();

/** A release's cache folder: its product's folder in the installer cache, then its version. The
    sku and version must be valid ones (callers check texts that come from outside). */
juce::File releaseCache (const juce::String& sku, const juce::String& version);

/** The name of the cached package in a release's cache folder. */
inline constexpr const char* packageFileName = "package.zip";

/** The product's backups folder, "quillmark/InstallBackups/" + sku under Application Support:
    the backups of replaced items, their "rollback-index.json" and the record of an installation
    under way. `sku` must be a valid sku. Any thread. */
juce::File backupsRoot (const juce::String& sku);

/** The per-user folder of the installer lock: "Library/Caches/quillmark" in the home folder. */
juce::File lockFolder();
} // namespace qmDelivery

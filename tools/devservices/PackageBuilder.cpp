// qm-devpackages: builds the packages that the stand-in delivery service hands out.
//
//   qm-devpackages catalog.json output-folder
//
// For every product of the catalog whose installer is available, in three steps:
//   1. stage: each bundle as a folder in the macOS bundle layout (Contents/Info.plist and
//      Contents/MacOS/<executable>) under its format folder, and each content folder;
//   2. digest: the SHA-256 of every bundle's main executable, from the staged files;
//   3. pack: one ZIP of the staged folders, and its size and SHA-256.
// Between steps 1 and 2 every bundle is sealed with the build's bundle-sealing key (for the
// maker's team, or for the team a catalog bundle names to stand for a foreign build), so that the
// digests describe the bundles exactly as packed.
//
// The result is output-folder/<sku>/<version>/package.zip per product and
// output-folder/packages.json, which the stand-in reads. Packages are reproducible: fixed
// timestamps and owners, file bytes derived from the catalog alone.
//
// A catalog bundle may also give "executable_content" (the executable's exact bytes, as text,
// instead of generated ones), "executable_size" (the generated executable's size in bytes, 48 KiB
// when not given), "audio_component" (type, subtype and manufacturer of the Audio
// Unit it registers) and "earlier_versions" (earlier builds of it that the maker verified: their
// executable digests are listed in the product's "earlier_builds", which the preset catalog of
// development builds reads; nothing is packed for them).
//
// A product that gives "complete_image" is the DAW, delivered as its complete installer: a
// read-only disk image (squashfs, made with mksquashfs) in place of the ZIP, holding the sealed
// installer app "Install qmStudio.app". Its executable, a shell script, copies the sealed app
// and a factory library of "library_files" files of "library_file_size" bytes into the user's
// folders and writes the installer's completion record; its resources carry the library's
// manifest and the release record that the installer checks. Without mksquashfs the product is
// left out (the stand-in then has no installer for it).

#include <juce_core/juce_core.h>

#include <CodeSeal.h>
#include <engine/release/ReleaseManifest.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace
{
// 2024-01-01 00:00:00 UTC, for every entry of every package.
constexpr time_t fixedTime = 1704067200;

// Size of each stand-in executable: big enough to be a real digest's worth of work.
constexpr int executableSize = 48 * 1024;

bool fail (const juce::String& what)
{
    std::fprintf (stderr, "qm-devpackages: %s\n", what.toRawUTF8());
    return false;
}

juce::String sha256 (const juce::MemoryBlock& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return juce::String::toHexString (digest, (int) length, 0);
}

juce::String sha256 (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    return sha256 (data);
}

// Bytes that look like nothing in particular, the same on every build for the same seed.
juce::MemoryBlock fillerBytes (const juce::String& seed, size_t size)
{
    uint64_t state = 1469598103934665603ULL;
    for (auto c : seed.toStdString())
        state = (state ^ (unsigned char) c) * 1099511628211ULL;

    juce::MemoryBlock bytes (size);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    for (size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out[i] = (unsigned char) (state >> 24);
    }
    return bytes;
}

bool writeBytes (const juce::File& file, const void* data, size_t size)
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return fail ("cannot create " + file.getParentDirectory().getFullPathName());
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk()
        || (size > 0 && ! out.write (data, size)))
        return fail ("cannot write " + file.getFullPathName());
    out.flush();
    return out.getStatus().wasOk() || fail ("cannot write " + file.getFullPathName());
}

juce::String xmlEscape (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

juce::String infoPlist (const juce::var& bundle, const juce::String& version, bool isApp)
{
    juce::String entries;
    auto add = [&entries] (const char* key, const juce::String& value)
    {
        entries << "\t<key>" << key << "</key>\n\t<string>" << xmlEscape (value) << "</string>\n";
    };
    if (const auto component = bundle["audio_component"]; component.isObject())
    {
        entries << "\t<key>AudioComponents</key>\n\t<array>\n\t\t<dict>\n";
        const auto name = bundle["file"].toString().upToLastOccurrenceOf (".", false, false);
        for (const juce::String key : { "manufacturer", "name", "subtype", "type" })
            entries << "\t\t\t<key>" << key << "</key>\n\t\t\t<string>"
                    << xmlEscape (key == "name" ? name : component[juce::Identifier (key)].toString()) << "</string>\n";
        entries << "\t\t\t<key>version</key>\n\t\t\t<integer>1</integer>\n\t\t</dict>\n\t</array>\n";
    }
    add ("CFBundleExecutable", bundle["executable"].toString());
    add ("CFBundleIdentifier", bundle["identifier"].toString());
    add ("CFBundleName", bundle["file"].toString().upToLastOccurrenceOf (".", false, false));
    add ("CFBundlePackageType", isApp ? "APPL" : "BNDL");
    add ("CFBundleShortVersionString", version);
    add ("CFBundleVersion", version);

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}

// The main executable of one build of a bundle.
juce::MemoryBlock executableOf (const juce::var& bundle, const juce::String& version)
{
    if (bundle.hasProperty ("executable_content"))
    {
        const auto text = bundle["executable_content"].toString();
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }
    // A catalog may ask for executables of a real plug-in's size ("executable_size", in bytes).
    const auto size = bundle.hasProperty ("executable_size") ? (size_t) (juce::int64) bundle["executable_size"] : (size_t) executableSize;
    return fillerBytes (bundle["identifier"].toString() + " " + version, size);
}

// Step 1: the staged folders of one product.
bool stage (const juce::var& product, const juce::File& staging)
{
    if (staging.exists() && ! staging.deleteRecursively())
        return fail ("cannot clear " + staging.getFullPathName());

    const auto version = product["version"].toString();
    for (const auto& bundle : *product["bundles"].getArray())
    {
        const auto format = bundle["format"].toString();
        const auto file = bundle["file"].toString();
        if (qmDelivery::extensionFor (format).isEmpty() || ! file.endsWith ("." + qmDelivery::extensionFor (format)))
            return fail ("bundle " + file + " does not match its format " + format);

        const auto bundleVersion = bundle.hasProperty ("version") ? bundle["version"].toString() : version;
        const auto contents = staging.getChildFile (format).getChildFile (file).getChildFile ("Contents");
        const auto plist = infoPlist (bundle, bundleVersion, format == "Standalone");
        const auto executable = executableOf (bundle, bundleVersion);
        if (! writeBytes (contents.getChildFile ("Info.plist"), plist.toRawUTF8(), plist.getNumBytesAsUTF8())
            || ! writeBytes (contents.getChildFile ("MacOS").getChildFile (bundle["executable"].toString()),
                             executable.getData(), executable.getSize()))
            return false;
    }

    if (const auto* content = product["content"].getArray())
    {
        for (const auto& folder : *content)
        {
            const auto path = folder["path"].toString();
            const auto size = (size_t) (juce::int64) folder["file_size"];
            for (int i = 1; i <= (int) folder["files"]; ++i)
            {
                const auto name = "Sample " + juce::String (i) + ".bin";
                const auto bytes = fillerBytes (product["sku"].toString() + "/" + path + "/" + name, size);
                if (! writeBytes (staging.getChildFile (path).getChildFile (name), bytes.getData(), bytes.getSize()))
                    return false;
            }
        }
    }
    return true;
}

struct FreeArchive { void operator() (archive* a) const { archive_write_free (a); } };
struct FreeEntry { void operator() (archive_entry* e) const { archive_entry_free (e); } };

// Step 3: one ZIP of everything staged, folders first within each folder, names sorted.
bool pack (const juce::File& staging, const juce::File& package)
{
    juce::Array<juce::File> items;
    std::function<void (const juce::File&)> collect = [&] (const juce::File& folder)
    {
        auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
        std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFileName().compare (b.getFileName()) < 0;
        });
        for (const auto& child : children)
        {
            items.add (child);
            if (child.isDirectory())
                collect (child);
        }
    };
    collect (staging);

    const auto temporary = package.getSiblingFile (package.getFileName() + ".part");
    if (! package.getParentDirectory().createDirectory().wasOk())
        return fail ("cannot create " + package.getParentDirectory().getFullPathName());

    std::unique_ptr<archive, FreeArchive> zip (archive_write_new());
    if (zip == nullptr || archive_write_set_format_zip (zip.get()) != ARCHIVE_OK
        || archive_write_open_filename (zip.get(), temporary.getFullPathName().toRawUTF8()) != ARCHIVE_OK)
        return fail ("cannot start " + temporary.getFullPathName());

    for (const auto& item : items)
    {
        const auto relative = item.getRelativePathFrom (staging);
        const bool folder = item.isDirectory();
        const bool executable = relative.contains ("/Contents/MacOS/");
        std::unique_ptr<archive_entry, FreeEntry> entry (archive_entry_new());
        archive_entry_set_pathname_utf8 (entry.get(), (folder ? relative + "/" : relative).toRawUTF8());
        archive_entry_set_filetype (entry.get(), folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm (entry.get(), folder || executable ? 0755 : 0644);
        archive_entry_set_mtime (entry.get(), fixedTime, 0);
        archive_entry_set_uid (entry.get(), 0);
        archive_entry_set_gid (entry.get(), 0);

        juce::MemoryBlock data;
        if (! folder && ! item.loadFileAsData (data))
            return fail ("cannot read " + item.getFullPathName());
        archive_entry_set_size (entry.get(), folder ? 0 : (la_int64_t) data.getSize());

        if (archive_write_header (zip.get(), entry.get()) != ARCHIVE_OK
            || (data.getSize() > 0
                && archive_write_data (zip.get(), data.getData(), data.getSize()) != (la_ssize_t) data.getSize()))
            return fail ("cannot add " + relative + ": " + archive_error_string (zip.get()));
    }

    if (archive_write_close (zip.get()) != ARCHIVE_OK)
        return fail ("cannot finish " + temporary.getFullPathName());
    zip.reset();
    return temporary.moveFileTo (package) || fail ("cannot move " + package.getFullPathName() + " into place");
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    return juce::var (made.release());
}

bool run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return fail ("cannot start " + command[0]);
    const auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 || fail (command[0] + " failed: " + output.substring (0, 500));
}

// Path, size and SHA-256 of every file under `root`, sorted by path.
juce::var inventoryOf (const juce::File& root)
{
    auto all = root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    std::sort (all.begin(), all.end());
    juce::Array<juce::var> files;
    for (const auto& f : all)
        files.add (object ({ { "path", f.getRelativePathFrom (root) }, { "bytes", f.getSize() }, { "sha256", sha256 (f) } }));
    return files;
}

// The DAW's complete installer image, from the sealed app staged at `app`; its record's members
// for packages.json are added to `record`. False with a message when a step fails.
bool completeImage (const juce::var& product, const juce::File& app, const juce::String& appDigest, const juce::File& output,
                    const juce::File& image, juce::DynamicObject& record)
{
    const auto sku = product["sku"].toString();
    const auto root = output.getChildFile ("staging").getChildFile (sku + "-image");
    if (root.exists() && ! root.deleteRecursively())
        return fail ("cannot clear " + root.getFullPathName());
    const auto installer = root.getChildFile ("Install qmStudio.app");
    const auto resources = installer.getChildFile ("Contents/Resources");
    if (! resources.createDirectory().wasOk()
        || ! run ({ "cp", "-a", app.getFullPathName(), resources.getChildFile (app.getFileName()).getFullPathName() }))
        return false;

    const auto settings = product["complete_image"];
    const auto library = resources.getChildFile ("library");
    for (int i = 1; i <= (int) settings["library_files"]; ++i)
    {
        const auto name = "Sounds/Pad " + juce::String (i) + ".wav";
        const auto bytes = fillerBytes (sku + "/library/" + name, (size_t) (int) settings["library_file_size"]);
        if (! writeBytes (library.getChildFile (name), bytes.getData(), bytes.getSize()))
            return false;
    }
    const auto manifest = resources.getChildFile ("factory-payload-manifest.json");
    const auto manifestText = juce::JSON::toString (object ({ { "files", inventoryOf (library) } }));
    if (! writeBytes (manifest, manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8()))
        return false;
    const auto manifestDigest = sha256 (manifest);
    const auto releaseText = juce::JSON::toString (object ({ { "factoryManifestSHA256", manifestDigest },
                                                             { "appExecutableSHA256", appDigest },
                                                             { "releaseID", object ({ { "build", 200 } }) },
                                                             { "appFiles", inventoryOf (resources.getChildFile (app.getFileName())) } }));
    if (! writeBytes (resources.getChildFile ("release.json"), releaseText.toRawUTF8(), releaseText.getNumBytesAsUTF8()))
        return false;

    // Copies the app and the library, then writes the completion record in one rename.
    const juce::String support = "$HOME/Library/Application Support/quillmark/qmStudio Installer";
    const juce::String script = "#!/bin/sh\nset -e\n"
        "here=\"$(cd \"$(dirname \"$0\")/../Resources\" && pwd)\"\n"
        "lib=\"$HOME/Music/quillmark/Tessaloom/Zuvavuve\"\n"
        "apps=\"$HOME/Applications/quillmarkMusic\"\n"
        "mkdir -p \"$lib\" \"$apps\" \"" + support + "\"\n"
        "cp -R \"$here/library/.\" \"$lib/\"\n"
        "rm -rf \"$apps/" + app.getFileName() + "\"\n"
        "cp -R \"$here/" + app.getFileName() + "\" \"$apps/\"\n"
        "printf '{\"transactionID\": \"t-%s-%s\", \"format\": \"quillmark-qmstudio-install-receipt\", "
        "\"releaseID\": {\"build\": 200}, \"factoryManifestSHA256\": \"" + manifestDigest + "\", \"appSHA256\": \"" + appDigest
        + "\", \"home\": \"%s\"}' \"$$\" \"$(date +%s%N)\" \"$HOME\" > \"" + support + "/record.tmp\"\n"
        "mv \"" + support + "/record.tmp\" \"" + support + "/last-install.json\"\n";
    const auto executable = installer.getChildFile ("Contents/MacOS/install");
    const auto plist = infoPlist (object ({ { "executable", "install" }, { "identifier", "com.quillmark.qmstudio.installer" },
                                            { "file", installer.getFileName() } }), "1.0.0", true);
    if (! writeBytes (executable, script.toRawUTF8(), script.getNumBytesAsUTF8())
        || ! writeBytes (installer.getChildFile ("Contents/Info.plist"), plist.toRawUTF8(), plist.getNumBytesAsUTF8())
        || ! executable.setExecutePermission (true))
        return false;
    juce::String error;
    if (! qmCodeSeal::seal (installer, qmCodeSeal::devKey(), "K4NB7XQ2PD", error))
        return fail ("cannot seal " + installer.getFullPathName() + ": " + error);

    const auto temporary = image.getSiblingFile (image.getFileName() + ".part");
    const auto time = juce::String ((juce::int64) fixedTime);
    if (! image.getParentDirectory().createDirectory().wasOk()
        || ! run ({ "/usr/bin/mksquashfs", root.getFullPathName(), temporary.getFullPathName(), "-noappend", "-all-root",
                    "-no-xattrs", "-mkfs-time", time, "-all-time", time, "-no-progress", "-quiet" })
        || ! temporary.moveFileTo (image))
        return fail ("cannot make " + image.getFullPathName());

    record.setProperty ("installer_kind", qmDelivery::completeImageKind);
    record.setProperty ("helper_sha256", sha256 (executable));
    record.setProperty ("factory_manifest_sha256", manifestDigest);
    return true;
}

// All three steps for one product; its record for packages.json.
juce::var build (const juce::var& product, const juce::File& output)
{
    const auto sku = product["sku"].toString();
    const auto version = product["version"].toString();
    const auto staging = output.getChildFile ("staging").getChildFile (sku);
    if (! stage (product, staging))
        return {};

    for (const auto& bundle : *product["bundles"].getArray())
    {
        const auto team = bundle.hasProperty ("team") ? bundle["team"].toString() : juce::String ("K4NB7XQ2PD");
        const auto folder = staging.getChildFile (bundle["format"].toString()).getChildFile (bundle["file"].toString());
        juce::String error;
        if (! qmCodeSeal::seal (folder, qmCodeSeal::devKey(), team, error))
            return fail ("cannot seal " + folder.getFullPathName() + ": " + error), juce::var();
    }

    juce::Array<juce::var> bundles;
    for (const auto& bundle : *product["bundles"].getArray())
    {
        const auto format = bundle["format"].toString();
        const auto path = format + "/" + bundle["file"].toString();
        const auto executable = bundle["executable"].toString();
        const auto digest = sha256 (staging.getChildFile (path).getChildFile ("Contents/MacOS").getChildFile (executable));
        if (digest.isEmpty())
            return fail ("cannot digest " + path), juce::var();
        bundles.add (object ({ { "format", format },
                               { "path", path },
                               { "identifier", bundle["identifier"] },
                               { "version", bundle.hasProperty ("version") ? bundle["version"].toString() : version },
                               { "executable", executable },
                               { "sha256", digest } }));
    }

    juce::Array<juce::var> earlier;
    for (const auto& bundle : *product["bundles"].getArray())
    {
        if (const auto* versions = bundle["earlier_versions"].getArray())
        {
            for (const auto& earlierVersion : *versions)
            {
                const auto bytes = executableOf (bundle, earlierVersion.toString());
                earlier.add (object ({ { "path", bundle["format"].toString() + "/" + bundle["file"].toString() },
                                       { "version", earlierVersion },
                                       { "sha256", sha256 (bytes) } }));
            }
        }
    }

    juce::Array<juce::var> content;
    if (const auto* folders = product["content"].getArray())
        for (const auto& folder : *folders)
            content.add (object ({ { "path", folder["path"] }, { "destination", folder["destination"] } }));

    const auto file = sku + "/" + version + "/package.zip";
    const auto package = output.getChildFile (file);
    auto extra = std::make_unique<juce::DynamicObject>();
    if (product["complete_image"].isObject())
    {
        if (bundles.size() != 1
            || ! completeImage (product, staging.getChildFile (bundles[0]["path"].toString()), bundles[0]["sha256"].toString(),
                                output, package, *extra))
            return {};
    }
    else if (! pack (staging, package))
    {
        return {};
    }

    const auto digest = sha256 (package);
    if (digest.isEmpty())
        return fail ("cannot digest " + package.getFullPathName()), juce::var();

    auto record = object ({ { "version", version },
                            { "file", file },
                            { "sha256", digest },
                            { "size", package.getSize() },
                            { "bundles", bundles },
                            { "content", content },
                            { "earlier_builds", earlier } });
    for (const auto& member : extra->getProperties())
        record.getDynamicObject()->setProperty (member.name, member.value);
    return record;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fputs ("usage: qm-devpackages catalog.json output-folder\n", stderr);
        return 2;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto catalog = juce::JSON::parse (here.getChildFile (juce::CharPointer_UTF8 (argv[1])));
    const auto output = here.getChildFile (juce::CharPointer_UTF8 (argv[2]));
    if (! catalog["products"].isArray())
        return fail ("the catalog has no products"), 1;

    auto packages = std::make_unique<juce::DynamicObject>();
    for (const auto& product : *catalog["products"].getArray())
    {
        if (! (bool) product["installer_available"])
            continue;
        if (product["complete_image"].isObject() && ! juce::File ("/usr/bin/mksquashfs").existsAsFile())
        {
            std::fprintf (stderr, "qm-devpackages: no /usr/bin/mksquashfs (package squashfs-tools): %s is left out\n",
                          product["sku"].toString().toRawUTF8());
            continue;
        }
        const auto record = build (product, output);
        if (! record.isObject())
            return 1;
        packages->setProperty (product["sku"].toString(), record);
    }

    const auto index = juce::JSON::toString (object ({ { "products", juce::var (packages.release()) } }));
    const auto target = output.getChildFile ("packages.json");
    const auto temporary = target.getSiblingFile ("packages.json.part");
    if (! writeBytes (temporary, index.toRawUTF8(), index.getNumBytesAsUTF8()) || ! temporary.moveFileTo (target))
        return fail ("cannot write " + target.getFullPathName()), 1;
    return 0;
}

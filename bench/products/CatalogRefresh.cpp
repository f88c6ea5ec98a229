// qm-bench-refresh: the Products page's catalog refresh, step by step, as its worker runs it.
//
//   qm-bench-refresh catalog FILE [BYTES]  writes the benchmark's catalog for the stand-in services:
//                                          50 products of the account "demo" and 25 more of the
//                                          staff account "other", four bundles each; the demo
//                                          account's 200 executables hold BYTES bytes each (default
//                                          48 KiB, as the other account's)
//   qm-bench-refresh measure [RUNS]        runs the refresh RUNS times (default 20) after the
//                                          first one and prints the median of each step
//   qm-bench-refresh vendors FOLDER COUNT  makes COUNT bundles of other vendors in FOLDER, each
//                                          with an Info.plist of about 1.5 KiB as plug-ins have
//   qm-bench-refresh scan [RUNS]           runs the scan alone RUNS times (default 20) after a
//                                          first one and prints its median
//
// The refresh: the session token from the keyring, the delivery service's "account" answer, the
// scan of the installed bundles, and the status of every account product, with the memory of
// executable digests the Products page keeps. The first refresh of the process (as at start)
// fills that memory and is timed on its own; the runs after it are warm.
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Builds a JSON object from key and value pairs; nested calls make nested objects. The unique_ptr
// owns the object while its members are set, then release() hands it to the returned var, which
// keeps it alive by reference count. If a key is given twice, the later value replaces the
// earlier.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    return juce::var (made.release());
}

// Makes one catalog product whose names all derive from n. For n = 7 the sku is "music-bench-07",
// the name "Bench Product 07" and the VST3 bundle "Bench Product 07.vst3" with the identifier
// "music.quillmark.bench-07.vst3". The standalone application has an empty suffix, so its
// identifier is the product's bare id.
juce::var product (int n, juce::int64 executableBytes)
{
    // Two digits are enough for the numbers 0 to 74 used here; a longer number would be kept
    // whole, not cut.
    const auto number = juce::String (n).paddedLeft ('0', 2);
    const auto name = "Bench Product " + number;
    const auto id = "music.quillmark.bench-" + number;
    juce::Array<juce::var> bundles;
    const struct { const char* format; const char* extension; const char* identifier; } kinds[] = {
        { "AU", ".component", ".au" }, { "VST3", ".vst3", ".vst3" }, { "AAX", ".aaxplugin", ".aax" }, { "Standalone", ".app", "" },
    };
    for (const auto& kind : kinds)
    {
        auto bundle = object ({ { "format", kind.format },
                                { "file", name + kind.extension },
                                { "identifier", id + kind.identifier },
                                { "executable", name } });
        // Zero or less leaves the key out altogether instead of writing a size of 0, so the reader
        // of the catalog falls back on its own default. The var refers to a shared object, so
        // setting the property here changes the bundle that is added below.
        if (executableBytes > 0)
            bundle.getDynamicObject()->setProperty ("executable_size", executableBytes);
        bundles.add (bundle);
    }
    // The array is copied into its var, so the bundles have to be complete before this call.
    return object ({ { "sku", "music-bench-" + number },
                     { "name", name },
                     { "version", "1.0.0" },
                     { "installer_available", true },
                     { "staff_only", n >= 50 },
                     { "bundles", bundles } });
}

// Makes an account that owns the products first to first + count - 1: with 50 and 25 these are
// "music-bench-50" to "music-bench-74". The sku is put together here again, so its prefix and
// padding must stay the same as in product(), or the account would own products the catalog does
// not have.
juce::var account (const char* id, bool staff, int first, int count)
{
    juce::Array<juce::var> owns;
    for (int n = first; n < first + count; ++n)
        owns.add ("music-bench-" + juce::String (n).paddedLeft ('0', 2));
    return object ({ { "id", id },
                     { "email", juce::String (id) + "@quillmark.test" },
                     { "display_name", id },
                     { "staff", staff },
                     { "owns", owns },
                     { "educator_offer", object ({ { "verified_educator", false },
                                                   { "active_ldx_subscription", false },
                                                   { "software_discount_percent", 0 } }) },
                     { "subscription", juce::var() } });
}

// Writes the whole catalog as JSON over the file's former content and returns the process's exit
// code, 1 when the file cannot be written.
int writeCatalog (const juce::File& file, juce::int64 executableBytes)
{
    juce::Array<juce::var> products, accounts;
    // The border at 50 appears three times and has to move as one: here for the executable size,
    // in product() for staff_only, and in the ranges given to the two accounts below.
    for (int n = 0; n < 75; ++n)
        products.add (product (n, n < 50 ? executableBytes : 0));
    accounts.add (account ("demo", false, 0, 50));
    accounts.add (account ("other", true, 50, 25));
    const auto catalog = object ({ { "accounts", accounts },
                                   { "products", products },
                                   { "subscription_products", juce::Array<juce::var>() },
                                   { "invitations", juce::Array<juce::var>() },
                                   { "tonebay_update", object ({ { "version", "1.0.11" }, { "notes", "" } }) } });
    return file.replaceWithText (juce::JSON::toString (catalog)) ? 0 : 1;
}

// Takes a copy, so sorting leaves the caller's values in their order. An even count averages the
// middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. The values must not be empty, since n
// = 0 would index before the first element.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Times each step between neighbouring time stamps, so within one run the four steps add up
// exactly to the whole. The printed medians are taken for each step on its own and may come from
// different runs, so they need not add up.
int measure (int runs)
{
    std::vector<double> tokenMs, requestMs, scanMs, statusMs, wholeMs;
    double firstMs = 0;
    size_t products = 0, bundles = 0;
    // The bound is inclusive: run 0 is the cold one and runs 1 to `runs` are the samples, so 20
    // runs refresh 21 times.
    for (int run = 0; run <= runs; ++run)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        const auto token = qmPellar::readTonebayToken();
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        juce::String error;
        const auto answer = qmDelivery::request ("account", juce::var (new juce::DynamicObject()), token, error);
        const auto t2 = juce::Time::getMillisecondCounterHiRes();
        const auto installed = qmDelivery::scan();
        const auto t3 = juce::Time::getMillisecondCounterHiRes();
        std::vector<qmDelivery::Status> statuses;
        if (const auto* list = answer["products"].getArray())
            for (const auto& p : *list)
                statuses.push_back (qmDelivery::inspect (p, installed, &qmDelivery::statusDigests()));
        // Taken before the answer is checked, so that the check and the bookkeeping below stay out
        // of the timing.
        const auto t4 = juce::Time::getMillisecondCounterHiRes();

        // One failed request ends the measurement without any medians. The check comes before the
        // first run is set apart, so a failure there is reported too.
        if (! answer.isObject())
        {
            std::fprintf (stderr, "qm-bench-refresh: %s\n", error.toRawUTF8());
            return 1;
        }
        if (run == 0)
        {
            firstMs = t4 - t0;  // as at start: digests remembered, connection made
            continue;
        }
        // Overwritten in each warm run: the printed counts are those of the last one.
        products = statuses.size();
        bundles = installed.size();
        tokenMs.push_back (t1 - t0);
        requestMs.push_back (t2 - t1);
        scanMs.push_back (t3 - t2);
        statusMs.push_back (t4 - t3);
        wholeMs.push_back (t4 - t0);
    }

    std::printf ("warm catalog refresh, %zu account products, %zu installed bundles, median of %d runs:\n", products,
                 bundles, runs);
    std::printf ("  first refresh       %7.1f ms (once, as at start)\n", firstMs);
    std::printf ("  whole refresh       %7.1f ms\n", median (wholeMs));
    std::printf ("  token (keyring)     %7.1f ms\n", median (tokenMs));
    std::printf ("  \"account\" request   %7.1f ms\n", median (requestMs));
    std::printf ("  scan alone          %7.1f ms\n", median (scanMs));
    std::printf ("  status of each      %7.1f ms\n", median (statusMs));
    return 0;
}
// An Info.plist as another vendor's VST3 plug-in has it, with the keys a bundle usually carries.
juce::String vendorPlist (int n)
{
    // Five digits, as in makeVendors(), so that CFBundleExecutable names the file which that
    // function writes: number 42 gives "Effect 00042" in both places.
    const auto number = juce::String (n).paddedLeft ('0', 5);
    juce::String keys;
    const std::pair<const char*, juce::String> members[] = {
        { "BuildMachineOSBuild", "22G91" },
        { "CFBundleDevelopmentRegion", "English" },
        { "CFBundleExecutable", "Effect " + number },
        { "CFBundleGetInfoString", "Effect " + number + " 3.1.4, Copyright 2024 Other Vendor" },
        { "CFBundleIconFile", "" },
        { "CFBundleIdentifier", "com.othervendor.effect" + number + ".vst3" },
        { "CFBundleInfoDictionaryVersion", "6.0" },
        { "CFBundleName", "Effect " + number },
        { "CFBundlePackageType", "BNDL" },
        { "CFBundleShortVersionString", "3.1.4" },
        { "CFBundleSignature", "OTVN" },
        { "CFBundleVersion", "3.1.4" },
        { "DTCompiler", "com.apple.compilers.llvm.clang.1_0" },
        { "DTPlatformBuild", "" },
        { "DTPlatformName", "macosx" },
        { "DTPlatformVersion", "14.0" },
        { "DTSDKBuild", "23A334" },
        { "DTSDKName", "macosx14.0" },
        { "DTXcode", "1500" },
        { "DTXcodeBuild", "15A240d" },
        { "LSMinimumSystemVersion", "10.13" },
        { "NSHumanReadableCopyright", "Copyright 2024 Other Vendor" },
    };
    // Keys and values go into the XML as they are, without escaping, so a new member must not
    // contain characters such as & or <.
    for (const auto& [key, value] : members)
        keys << "\t<key>" << key << "</key>\n\t<string>" << value << "</string>\n";
    // The supported platforms are appended by hand because their value is an array, while the loop
    // above writes nothing but string values.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
         + keys + "\t<key>CFBundleSupportedPlatforms</key>\n\t<array>\n\t\t<string>MacOSX</string>\n\t</array>\n"
         + "</dict>\n</plist>\n";
}

// Bundles of the same number are written over, but those left from an earlier call with a larger
// count stay. A count of zero or less makes nothing and still returns 0.
int makeVendors (const juce::File& folder, int count)
{
    for (int n = 0; n < count; ++n)
    {
        const auto bundle = folder.getChildFile ("Effect " + juce::String (n).paddedLeft ('0', 5) + ".vst3");
        const auto contents = bundle.getChildFile ("Contents");
        // The order matters: creating MacOS also creates the bundle and Contents above it, where
        // the Info.plist then goes. The first step that fails skips the rest and ends the whole
        // call, leaving the bundles made so far.
        if (! contents.getChildFile ("MacOS").createDirectory()
            || ! contents.getChildFile ("Info.plist").replaceWithText (vendorPlist (n))
            || ! contents.getChildFile ("MacOS").getChildFile (bundle.getFileNameWithoutExtension()).replaceWithText ("binary"))
        {
            std::fprintf (stderr, "qm-bench-refresh: cannot write %s\n", bundle.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}

// Like measure(), makes one pass more than asked for and drops the time of the first, here without
// printing it.
int measureScan (int runs)
{
    std::vector<double> scanMs;
    size_t bundles = 0;
    for (int run = 0; run <= runs; ++run)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        bundles = qmDelivery::scan().size();
        if (run > 0)
            scanMs.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }
    std::printf ("scan alone, %zu installed bundles, median of %d runs: %.1f ms\n", bundles, runs, median (scanMs));
    return 0;
}
} // namespace

// Chooses the mode by its name and its number of arguments together, so a known mode with too many
// or too few ends at the usage text as well.
int main (int argc, char* argv[])
{
    // Without arguments the mode is empty, matches nothing below and leads to the usage text.
    const juce::String mode = argc > 1 ? argv[1] : "";
    // A relative path is taken from the working directory, an absolute one as it stands. BYTES is
    // a plain number: "1M" would be read as 1. Left out, it becomes 0, which makes product() omit
    // the size.
    if (mode == "catalog" && (argc == 3 || argc == 4))
        return writeCatalog (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[2])),
                             argc == 4 ? juce::String (argv[3]).getLargeIntValue() : 0);
    // At least one warm run, because median() needs a value: "measure 0" and a RUNS that is no
    // number both run the refresh twice, once cold and once warm.
    if (mode == "measure" && argc <= 3)
        return measure (argc == 3 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 20);
    if (mode == "vendors" && argc == 4)
        return makeVendors (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[2])),
                            juce::String (argv[3]).getIntValue());
    // The same lower limit as for "measure", for the same reason.
    if (mode == "scan" && argc <= 3)
        return measureScan (argc == 3 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 20);
    std::fputs ("usage: qm-bench-refresh catalog FILE [BYTES] | measure [RUNS] | vendors FOLDER COUNT | scan [RUNS]\n", stderr);
    // Differs from the 1 that the modes return on failure, so a script can tell a wrong call from
    // a failed run.
    return 2;
}

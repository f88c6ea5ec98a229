/*
 * Builds an app folder, zips it, signs the archive's digest with a development key and serves the
 * archive through a fake transport to AppUpdate::prepare. Each row of the test picks how the
 * folder is sealed or altered, which key signs, and the result and message to expect. The
 * fixture's `prepare` also notes in `unpacked` whether an app folder reached the cache, and the
 * test searches again once the update object is gone.
 */
#include <support/BundleFixture.h>
#include <support/FakeTransport.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <DevSigner.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/update/UpdateInstall.h>
#include <qmBuildSettings.h>

#include <gtest/gtest.h>

// The application's own update archive, downloaded and checked before anything of it can run: its
// detached signature with the update key, then the new app folder's identity, executable and seal.
namespace
{
class UpdateArchive : public TempHome
{
protected:
    // An archive of an app folder built by `arrange`, signed with `key`, served as the feed's
    // archive; what prepareUpdate makes of it.
    bool prepare (const std::function<void (const juce::File& app, qmDelivery::Bundle& record)>& arrange, const char* key,
                  juce::String& message)
    {
        // The random name gives each call its own work folder, so nothing from an earlier row can
        // slip into the archive.
        const auto work = home.getSiblingFile ("work-" + juce::Uuid().toString());
        const auto app = work.getChildFile (qmUpdater::appFolderName);
        qmDelivery::Bundle record { "Standalone", qmUpdater::appFolderName, "com.quillmark.tonebay", "1.0.12",
                                    "quillmarkMusic Tonebay", {} };
        // Stored before `arrange` runs, so that a row can replace the digest, as the last one
        // does.
        record.sha256 = qmTestBundle::make (app, record, "the program 1.0.12");
        arrange (app, record);

        const auto archive = work.getChildFile ("update.zip");
        // Packed after `arrange`, so a file it added, or a seal it left out, is part of what gets
        // signed and served.
        EXPECT_TRUE (qmTestZip::write (archive, qmTestBundle::packed (app, qmUpdater::appFolderName)));
        qmUpdater::Offer offer;
        offer.item.version = "1.0.12";
        offer.url = qmUpdater::archiveAddress ("1.0.12");
        // Digest and size come from the finished archive, so they match the download in every row
        // and a refusal has to come from the signature, the seal or the record.
        offer.sha256 = qmDelivery::fileChecksum (archive);
        offer.size = archive.getSize();
        offer.bundle = record;
        // The signature covers the 64 characters of the digest's text, not the bytes of the
        // archive.
        EXPECT_TRUE (qmDevSign::sign (juce::File (qmBuild::devKeyFolder).getChildFile (key), offer.sha256.toRawUTF8(),
                                      64, offer.signature));

        FakeTransport transport;
        const qmPlatform::ScopedHttpTransport scoped (transport);
        FakeTransport::Answer answer;
        juce::MemoryBlock data;
        EXPECT_TRUE (archive.loadFileAsData (data));
        // The length is passed because a zip holds zero bytes; without it the copy would end at
        // the first one.
        answer.body.assign (static_cast<const char*> (data.getData()), data.getSize());
        transport.answer (answer);

        qmUpdater::AppUpdate update (offer, home.getChildFile ("Applications").getChildFile (qmUpdater::appFolderName));
        const bool prepared = update.prepare ({}, {}, message);
        // Has to be read while `update` is still alive: the test expects the folder to be gone
        // after this method returns, so a later look could not tell "never unpacked" from "cleaned
        // up".
        unpacked = findUnpacked();
        return prepared;
    }

    // Whether an app folder was unpacked into the cache.
    bool findUnpacked() const
    {
        // Searches all levels under the product's cache by the app folder's name, so the result
        // does not depend on which subfolder the update unpacks into.
        return ! qmDelivery::support().getChildFile ("quillmark/InstallerCache/tonebay")
                     .findChildFiles (juce::File::findDirectories, true, "quillmarkMusic Tonebay.app").isEmpty();
    }

    bool unpacked = false;
};
} // namespace

TEST_F (UpdateArchive, RunsNothingThatIsNotSignedAndSealedByTheMaker)
{
    const auto sealed = [] (const juce::File& app, qmDelivery::Bundle&) { qmTestBundle::seal (app); };
    const juce::String sealFailure = "Code signature verification failed for quillmarkMusic Tonebay.app: ";
    const struct
    {
        const char* name;
        std::function<void (const juce::File&, qmDelivery::Bundle&)> arrange;
        const char* key;
        bool prepared;
        juce::String message;   // the whole message, or its beginning for the seal checker's
    } rows[] = {
        { "signed and sealed", sealed, "update-key.pem", true, {} },
        { "signed with another key", sealed, "foreign-key.pem", false,
          "The update's signature is not valid. Tonebay was not changed." },
        { "signed with the delivery key", sealed, "delivery-key.pem", false,
          "The update's signature is not valid. Tonebay was not changed." },
        { "a file added after sealing", [] (const juce::File& app, qmDelivery::Bundle&)
          {
              // The order matters: a helper written before sealing would be covered by the seal,
              // and the row would test nothing.
              qmTestBundle::seal (app);
              writeFile (app.getChildFile ("Contents/MacOS/helper"), "added");
          }, "update-key.pem", false, sealFailure },
        { "sealed for another team", [] (const juce::File& app, qmDelivery::Bundle&) { qmTestBundle::seal (app, "ZZZZZZZZZZ"); },
          "update-key.pem", false, sealFailure },
        { "not sealed", [] (const juce::File&, qmDelivery::Bundle&) {}, "update-key.pem", false, sealFailure },
        { "another program than the feed names", [] (const juce::File& app, qmDelivery::Bundle& record)
          {
              qmTestBundle::seal (app);
              // Archive signature and seal both hold here; only the executable's digest in the
              // record is wrong, so this row reaches the comparison with the feed.
              record.sha256 = juce::String::repeatedString ("0", 64);
          }, "update-key.pem", false, "Installer contents differ from the signed release." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String message;
        EXPECT_EQ (prepare (row.arrange, row.key, message), row.prepared);
        EXPECT_TRUE (message.startsWith (row.message)) << message;
        // Needed beside the line above, since every string starts with an empty one: this makes
        // the successful row leave no message and each refused row give one.
        EXPECT_EQ (message.isEmpty(), row.message.isEmpty()) << message;
        // Rows signed with the update key must unpack, as the seal can only be checked on the
        // unpacked folder; the two other keys must be refused before that. The juce::String makes
        // this compare text rather than pointers.
        EXPECT_EQ (unpacked, juce::String (row.key) == "update-key.pem") << "unpacked before the signature was checked";
        EXPECT_FALSE (findUnpacked()) << "left behind";
    }
}

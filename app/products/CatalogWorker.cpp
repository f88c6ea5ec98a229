// The Products page's worker: the catalog refresh and the installation batch with its journal.
#include "CatalogPanel.h"

#include "BatchJournal.h"

#include <engine/install/CompleteImage.h>
#include <engine/install/ProductInstall.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/StorageRules.h>

namespace
{
const juce::String emDash = juce::CharPointer_UTF8 (" \xe2\x80\x94 ");
const juce::String signInToRefresh ("Sign in on the Account page, then choose Refresh to see your products.");
const juce::String signInToInstall ("Sign in on the Account page before installing products.");
const juce::String refreshCancelled ("Refresh cancelled. Installed products are unchanged.");
const juce::String movedToTrash ("Moved to the Trash. Your documents were left in place.");

// The delivery service's educator offer: verified, with an active subscription, at exactly 50 %.
bool offered (const juce::var& offer)
{
    const auto verified = offer["verified_educator"];
    const auto subscribed = offer["active_ldx_subscription"];
    const auto percent = offer["software_discount_percent"];
    return verified.isBool() && subscribed.isBool() && (percent.isInt() || percent.isInt64()) && (bool) verified
        && (bool) subscribed && (juce::int64) percent == 50;
}
} // namespace

void CatalogPanel::run (PageMailbox<Job>& mailbox)
{
    postJournal();
    refreshData();
    while (auto job = mailbox.take())
    {
        JUCE_AUTORELEASEPOOL
        {
            if (job->action == "refresh")
            {
                if (refreshData())
                    say ("Account and local installation status refreshed.");
            }
            else
            {
                // The session may have changed since the last refresh: a job goes with the one saved now.
                token = qmPellar::readTonebayToken();
                if (token.isEmpty() && job->action != "uninstall")
                    say (signInToInstall);
                else
                    batch (*job);
                // Nothing would show a refresh that ends after the page.
                if (! mailbox.exitRequested())
                    refreshData();
            }
        }
        mailbox.finished();
        onUI ([] (CatalogPanel& page)
        {
            page.noteShown = false;
            page.updateControls();
            if (page.onJobEnded)
                page.onJobEnded();
        });
    }
}

bool CatalogPanel::stopping() const
{
    return cancelRequested.load() || worker.mailbox().exitRequested();
}

bool CatalogPanel::refreshData()
{
    // A cancel asked for before this refresh was meant for the work before it.
    cancelRequested = false;
    // The DAW's image that an earlier run left attached, once nothing runs from it: at the start
    // and at every refresh, not only at the DAW's next installation.
    qmDelivery::detachLeftBehindImages();
    const auto current = qmPellar::readTonebayToken();
    if (current.isEmpty())
    {
        token.clear();
        onUI ([] (CatalogPanel& page) { page.signedOut(); });
        // Until the next sign-in, the page keeps saying why the last batch stopped; its summary
        // also says to sign in.
        say (stoppedBySignOut ? stoppedSummary : signInToRefresh);
        return false;
    }
    stoppedBySignOut = false;

    token = current;
    juce::String error;
    // Cancel ends the request, as it ends a batch's.
    const auto answer = qmDelivery::request ("account", juce::var (new juce::DynamicObject()), token, error,
                                             [this] { return stopping(); });
    // A success without the list of products is no answer about them: the page keeps its list.
    if (! answer.isObject() || ! answer["products"].isArray())
    {
        onUI ([] (CatalogPanel& page) { page.offerButton.setVisible (false); });
        say (cancelRequested.load() ? refreshCancelled
                                    : answer.isObject() ? juce::String (qmDelivery::unexpectedAnswer) : error);
        return false;
    }

    Snapshot snapshot;
    snapshot.offer = offered (answer["educator_offer"]);
    snapshot.staff = (bool) answer.getProperty ("administration_available", false);
    snapshot.token = current;
    snapshot.computer = qmDelivery::macName();
    // Cancel and quitting end the scan and the statuses too: the folders may hold tens of
    // thousands of other vendors' bundles, and a first refresh hashes every executable.
    const auto installed = qmDelivery::scan ([this] { return stopping(); });
    for (const auto& product : *answer["products"].getArray())
    {
        if (stopping())
            break;
        snapshot.products.add (product);
        snapshot.statuses.push_back (qmDelivery::inspect (product, installed, &qmDelivery::statusDigests()));
        bool refused = false;
        snapshot.apps.push_back (installedApp (product, installed, refused) != nullptr);
    }
    if (stopping())
    {
        say (refreshCancelled);
        return false;
    }
    onUI ([snapshot = std::move (snapshot)] (CatalogPanel& page) { page.apply (snapshot); });
    return true;
}

void CatalogPanel::batch (const Job& job)
{
    const int n = job.items.size();
    const bool uninstall = job.action == "uninstall";
    auto journal = qmBatchJournal::start (job.action, job.formats, job.items, job.formatsBySku);
    stoppedBySignOut = false;
    qmBatchJournal::save (journal);

    int ok = 0;
    int i = 0;
    for (; i < n && ! stopping(); ++i)
    {
        const auto& product = job.items.getReference (i);
        const auto sku = product["sku"].toString();
        const auto own = job.formatsBySku.find (sku);
        const auto& itemFormats = own != job.formatsBySku.end() ? own->second : job.formats;
        const double value = (double) i / n;
        const auto prefix = juce::String (i + 1) + " / " + juce::String (n) + emDash;
        showProgress (value, prefix + displayName (product));

        juce::String error;
        juce::File trashed;
        bool done = false;
        bool installing = false;
        if (uninstall)
        {
            done = qmDelivery::uninstallApp (job.uninstallPlan, trashed, error);
        }
        else if (! (bool) product.getProperty ("installer_available", false))
        {
            error = "Installer is not yet qualified for delivery.";
        }
        else if (! matches (product, itemFormats))
        {
            error = "None of the selected formats are available for this product.";
        }
        else
        {
            installing = true;
            done = installOne (sku, itemFormats, job.action == "repair", error,
                               [this, value, prefix] (juce::String line) { showProgress (value, prefix + line); });
        }

        // Signed out, the rest would fail one by one for the same reason: the batch stops, and
        // what is left waits for a retry. The page stops it at once when it learns of the
        // sign-out; the product under way then waits with the same reason.
        const bool signedOut = ! done && installing && ((token.isEmpty() && error == signInToInstall) || signOutStop.load());
        if (signedOut)
            error = signInToInstall;
        const auto state = done ? "complete" : stopping() || signedOut ? "pending" : "failed";
        const auto message = ! done ? error : uninstall ? movedToTrash : juce::String ("Installed");
        qmBatchJournal::record (journal, i, state, message, done && uninstall ? trashed.getFullPathName() : juce::String());
        ok += done ? 1 : 0;
        qmBatchJournal::save (journal);
        if (signedOut)
        {
            stoppedBySignOut = true;
            break;
        }
    }

    const bool cancelled = stopping();
    // A sign-out that came between two products stopped the batch as well; one that came once
    // the last had ended stopped nothing.
    const bool stoppedAtSignOut = signOutStop.load() && ! uninstall;
    if (stoppedAtSignOut && i < n)
        stoppedBySignOut = true;
    qmBatchJournal::finish (journal, cancelled);
    qmBatchJournal::save (journal);

    auto summaryLine = juce::String (ok) + " / " + juce::String (n) + " completed";
    if (stoppedBySignOut)
        summaryLine << ". Stopped because you signed out; sign in to retry unfinished products.";
    else if (cancelled && ! stoppedAtSignOut)
        summaryLine << ". Cancelled; unfinished products can be resumed.";
    else if (ok == n)
        summaryLine << (uninstall ? ". The app was moved to the Trash; your documents were left in place."
                                  : ". Restart your DAW to load installed products.");
    else
        summaryLine << retryWhenReady;
    stoppedSummary = summaryLine;

    onUI ([results = qmBatchJournal::results (journal), summaryLine] (CatalogPanel& page)
    {
        page.showResults (results, summaryLine);
    });
    postJournal();
}

void CatalogPanel::postJournal() const
{
    // This page is the journal's one writer: what a killed run left of a write goes now.
    qmStorage::removeTemporarySiblings (qmBatchJournal::file());
    // What the file holds, not what the batch meant to write: a journal that could not be saved
    // leaves the previous one in force.
    onUI ([found = qmBatchJournal::read()] (CatalogPanel& page)
    {
        page.lastJournal = found;
        page.updateControls();
    });
}

bool CatalogPanel::installOne (const juce::String& sku, const juce::StringArray& formats, bool repair, juce::String& error,
                               const std::function<void (juce::String)>& onLine)
{
    // A batch outlasts a sign-out or an account switch: each product goes with the session saved
    // now, never with one that has ended.
    token = qmPellar::readTonebayToken();
    if (token.isEmpty())
    {
        error = signInToInstall;
        return false;
    }

    qmDelivery::ProductRequest request;
    request.sku = sku;
    request.formats = formats;
    request.repair = repair;
    qmDelivery::Release release;
    return qmDelivery::installProduct (request, token, release, error, onLine, [this] { return stopping(); });
}

// The Products page's "Uninstall this app...": which app of the product shown may go, the user's
// confirmation, and the job that moves it to the Trash.
#include "CatalogPanel.h"

#include "ProductRecord.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/status/InstalledBundles.h>

#include <platform/FileSystem.h>

using qmProductRecord::bundlesOf;
using qmProductRecord::owned;

namespace
{
// Shown when no plan was made and prepareAppUninstall() left no error text of its own, so also
// when installedApp() found nothing.
const juce::String noInstalledApp ("This product has no installed app to uninstall.");
// The app to move is named by the account's answer: only the maker's own apps are ever offered.
const juce::String notTheMakersApp ("Tonebay only moves Quillmark apps to the Trash. Nothing was removed.");
} // namespace

// Lets the first Standalone bundle of the product decide the result and ignores plug-in formats. A
// null result has two meanings, told apart by `refused`: true when the record's identifier or file
// name fails the checks, false when there is simply no app to offer. The worker's refresh uses the
// same answer, without the reason, to note which products have an app.
const qmDelivery::LocalBundle* CatalogPanel::installedApp (const juce::var& product,
                                                          const std::vector<qmDelivery::LocalBundle>& installed,
                                                          bool& refused)
{
    refused = false;
    if (const auto* bundles = bundlesOf (product).getArray())
    {
        for (const auto& bundle : *bundles)
        {
            if (bundle["format"].toString() != "Standalone")
                continue;
            // Without a file name, the last part of the path serves: "/Applications/Foo.app" gives
            // "Foo.app".
            auto fileName = bundle["filename"].toString();
            if (fileName.isEmpty())
                fileName = bundle["path"].toString().fromLastOccurrenceOf ("/", false, false);
            const auto identifier = bundle["identifier"].toString();
            // Both values come from the account's answer, so they are checked before a path is
            // built from them.
            if (! qmDelivery::makerIdentifier (identifier) || ! qmDelivery::safeLeaf (fileName))
            {
                refused = true;
                return nullptr;
            }
            const auto expected = qmPlatform::childOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                           .getChildFile ("Applications/quillmarkMusic"),
                                                       fileName);
            return qmDelivery::selectInstalledBundle (installed, identifier, fileName, expected); // only the first app is offered
        }
    }
    return nullptr;
}

void CatalogPanel::confirmUninstall()
{
    if (isBusy())
        return;
    const auto product = recordAt (currentIndex());
    if (! owned (product))
        return;

    // Scans the disk again instead of using the last refresh, since apps may have come or gone in
    // between.
    const auto installed = qmDelivery::scan();
    qmDelivery::AppUninstallPlan plan;
    juce::String error;
    bool planned = false;
    bool refused = false;
    const auto* app = installedApp (product, installed, refused);
    // Comes before the test of `planned`: a refusal also leaves `app` null and would otherwise be
    // reported as no installed app.
    if (refused)
    {
        setStatus (notTheMakersApp);
        return;
    }
    if (app != nullptr)
        planned = qmDelivery::prepareAppUninstall (app->file, app->identifier, displayName (product), plan, error);
    if (! planned)
    {
        setStatus (error.isNotEmpty() ? error : noInstalledApp);
        return;
    }

    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle ("Uninstall " + plan.name + "?")
                       .withMessage ("Move this app to Trash on this Mac?\n\n" + plan.app.getFullPathName()
                                     + "\n\nYour documents, settings, sound libraries and plug-ins stay where they are. "
                                       "You can restore the app from the Trash.")
                       .withButton ("Move to Trash")
                       .withButton ("Cancel")
                       .withAssociatedComponent (this);
    // The box outlives this call, so the callback holds its own copies of the product and the plan
    // and checks that the page still exists. "Move to Trash" gives 1, Cancel gives 0.
    juce::AlertWindow::showAsync (options, [page = self, product, plan] (int result)
    {
        if (result == 1 && page != nullptr)
            page->uninstallConfirmed (product, plan);
    });
}

void CatalogPanel::uninstallConfirmed (const juce::var& product, const qmDelivery::AppUninstallPlan& plan)
{
    // Work started while the box was open wins (handOver refuses); the user confirms again once
    // it has ended.
    Job job;
    // The worker compares this exact word: it lets the job run signed out and makes batch() carry
    // out the plan instead of installing.
    job.action = "uninstall";
    job.items.add (product);
    job.uninstallPlan = plan;
    // The text is built from the parameter `plan`, not from the job, which is being moved from in
    // the same call.
    handOver (std::move (job), "Moving " + plan.name + " to Trash...");
}

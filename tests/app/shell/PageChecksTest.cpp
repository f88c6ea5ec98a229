#include <shell/CatalogHome.h>
#include <shell/PageChecks.h>
#include <updates/SoftwareUpdatesPanel.h>

#include <support/DevServices.h>
#include <support/page/PageTest.h>
#include <support/Executable.h>
#include <support/page/PrivateDisplay.h>
#include <support/page/ScreenProbe.h>
#include <support/TempHome.h>

#include <cstdlib>
#include <memory>

namespace
{
const char* const releaseNotificationPass = "PASS new eligible plugin notice, update notice, and clear state\n";
const char* const menuBarPass =
    "PASS: native menu-bar item and image present; close keeps launcher; Updates and Open Tonebay restore the correct page\n";
const char* const menuBarFail =
    "FAIL: native menu-bar item and image present; close keeps launcher; Updates and Open Tonebay restore the correct page\n";
const char* const layoutPass = "PASS: navigation and all five pages at 800x540, 900x650, 1160x760 and 1600x1000\n";

// The self-tests as CI runs them: the real executable on a display of the test's own, a scratch
// HOME with no session token, and every service host on a loopback port where nothing listens.
class PageChecks : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (display.start());
        probe = std::make_unique<ScreenProbe> (display);
        const auto closed = ("127.0.0.1:" + juce::String (closedLoopbackPort())).toStdString();
        for (const auto* variable : { "TONEBAY_WEB_SERVICE_HOST", "TONEBAY_SITE_HOST", "TONEBAY_SUBSCRIPTION_SITE_HOST" })
            ::setenv (variable, closed.c_str(), 1);
    }

    void TearDown() override
    {
        probe.reset();
        TempHome::TearDown();
    }

    // Runs one self-test and checks its only line, its exit code and that it wrote no errors.
    void expectRun (const juce::StringArray& arguments, const char* line, int exitCode)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        // Each ends within a few seconds; the bound is for a hung run.
        const auto r = runTonebay (arguments, 60000);
        ASSERT_TRUE (r.started);
        EXPECT_FALSE (r.timedOut);
        EXPECT_EQ (r.output, line);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, exitCode);
    }

    juce::File stateFile() const { return home.getChildFile ("Library/quillmarkMusic/Tonebay/window-state.txt"); }

    PrivateDisplay display;
    std::unique_ptr<ScreenProbe> probe;
};
} // namespace

TEST_F (PageChecks, EachPassesWithATrayWithOrWithoutTheServices)
{
    ASSERT_TRUE (probe->startTray());

    const struct { juce::StringArray arguments; const char* line; } cases[] = {
        { { "--check-new-release-notification" }, releaseNotificationPass },
        { { "--check-menu-bar" }, menuBarPass },
        { { "--check-layout" }, layoutPass },
        // The menu-bar and layout checks are found anywhere on the line.
        { { "--verbose", "--check-layout" }, layoutPass },
        { { "--check-menu-bar", "extra" }, menuBarPass },
    };
    for (const auto& c : cases)
        expectRun (c.arguments, c.line, 0);

    // The menu-bar check ends as the application does: its window's place and size are saved.
    EXPECT_EQ (stateFile().loadFileAsString(), "60 20 1160 760");

    // With the services answering, and offering a newer release of the application: what the
    // pages' workers learn never reaches the checks.
    DevServices services;
    ASSERT_TRUE (services.start());
    services.useForThisProcess();
    for (const auto& c : cases)
        expectRun (c.arguments, c.line, 0);
}

TEST_F (PageChecks, MenuBarFailsWithoutATray)
{
    expectRun ({ "--check-menu-bar" }, menuBarFail, 1);

    // Without any display there is neither a window nor a tray.
    ::setenv ("DISPLAY", "", 1);
    expectRun ({ "--check-menu-bar" }, menuBarFail, 1);
}

namespace
{
// The self-tests' checks themselves, in this process: each must fail on a page that is wrong.
using SelfTestChecks = PageTest;
} // namespace

TEST_F (SelfTestChecks, ReleaseNotificationFailsOnWrongCounts)
{
    // The Software tab's own counts, then each made wrong in one way.
    SoftwareUpdatesPanel panel;
    std::pair<int, int> shown { -1, -1 };
    panel.onCounts = [&shown] (int available, int installs) { shown = { available, installs }; };
    const auto real = [&] (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses)
    {
        panel.setCatalog (products, statuses);
        return shown;
    };
    using Statuses = std::vector<qmDelivery::Status>;
    const struct
    {
        const char* fault;
        std::function<std::pair<int, int> (const juce::Array<juce::var>&, const Statuses&)> counts;
        bool passes;
    } cases[] = {
        { "none", real, true },
        { "an owned product not installed is not ready to install",
          [&] (const auto& p, const Statuses& s) { auto c = real (p, s); return s[0].installed ? c : std::pair { c.first, 0 }; },
          false },
        { "a format to update is not counted",
          [&] (const auto& p, const Statuses& s) { auto c = real (p, s); return s[0].updateFormats.isEmpty() ? c : std::pair { 0, c.second }; },
          false },
        { "an installed and current product still counts as available",
          [&] (const auto& p, const Statuses& s)
          {
              auto c = real (p, s);
              return s[0].installed && s[0].updateFormats.isEmpty() ? std::pair { 1, c.second } : c;
          },
          false },
        { "the unowned product is counted", [&] (const auto& p, const Statuses& s) { auto c = real (p, s); return std::pair { c.first + 1, c.second }; }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        EXPECT_EQ (qmLaunch::checkReleaseNotification (c.counts), c.passes);
    }
}

TEST_F (SelfTestChecks, LayoutFailsWithoutTheAccountStatusLine)
{
    CatalogHome catalogHome;
    EXPECT_TRUE (qmLaunch::checkLayout (catalogHome));

    // The account page without its status line.
    auto* frame = dynamic_cast<juce::Viewport*> (catalogHome.findChildWithID ("page-" + juce::String (CatalogHome::account)));
    ASSERT_NE (frame, nullptr);
    auto* status = frame->getViewedComponent()->findChildWithID ("status");
    ASSERT_NE (status, nullptr);
    status->setComponentID ({});
    EXPECT_FALSE (qmLaunch::checkLayout (catalogHome));
}

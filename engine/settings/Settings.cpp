/*
 * Answers each setting from the constants in qmBuild. Hosts, the system root and the test switches
 * pass through devOverride, where a development build prefers an environment variable; the support
 * address, the installer capability and both certificates come straight from the build. Nothing is
 * cached: each call works its value out afresh.
 */
#include "Settings.h"

#include <qmBuildSettings.h>

#include <cstdlib>

namespace qmSettings
{
namespace
{
    // Only development builds let the environment move hosts and folders.
    juce::String devOverride (const char* variable, const char* builtIn)
    {
        if constexpr (qmBuild::devBuild)
        {
            // A variable set to an empty text counts as unset.
            if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
                return juce::String (juce::CharPointer_UTF8 (value));
        }
        juce::ignoreUnused (variable);
        return juce::String (juce::CharPointer_UTF8 (builtIn));
    }
} // namespace

juce::String webServiceHost() { return devOverride ("TONEBAY_WEB_SERVICE_HOST", qmBuild::webServiceHost); }
juce::String siteHost() { return devOverride ("TONEBAY_SITE_HOST", qmBuild::siteHost); }
juce::String subscriptionSiteHost() { return devOverride ("TONEBAY_SUBSCRIPTION_SITE_HOST", qmBuild::subscriptionSiteHost); }
juce::String learningSupportAddress() { return juce::String (juce::CharPointer_UTF8 (qmBuild::learningSupportAddress)); }
juce::String installerCapability() { return juce::String (juce::CharPointer_UTF8 (qmBuild::installerCapability)); }
juce::String deliveryCertificate() { return juce::String (qmBuild::deliveryCertificate); }
juce::String codesignCertificate() { return juce::String (qmBuild::codesignCertificate); }

juce::File systemRoot()
{
    return juce::File (devOverride ("TONEBAY_SYSTEM_ROOT", qmBuild::systemRoot));
}

juce::File systemPath (const juce::String& absolutePath)
{
    jassert (absolutePath.startsWithChar ('/'));
    // The leading slash has to go: getChildFile takes a text that starts with one as an absolute
    // path and would leave the root out.
    return systemRoot().getChildFile (absolutePath.substring (1));
}

bool devBuild() { return qmBuild::devBuild; }

juce::String testCrashStep() { return devOverride ("TONEBAY_TEST_CRASH_AT", ""); }

int quitBoundMs (int builtIn)
{
    const auto value = devOverride ("TONEBAY_TEST_QUIT_BOUND_MS", "");
    // containsOnly also accepts an empty text, so the test for a positive number is what sends an
    // unset variable to `builtIn`. "250" gives 250; "0" and "-5" give `builtIn`.
    return value.containsOnly ("0123456789") && value.getIntValue() > 0 ? value.getIntValue() : builtIn;
}

bool testHangAtQuit() { return devOverride ("TONEBAY_TEST_HANG_AT_QUIT", "") == "1"; }
} // namespace qmSettings

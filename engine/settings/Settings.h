#pragma once

#include <juce_core/juce_core.h>

/** The build settings as the program uses them.

    Host names, the support address, the delivery certificate and the system root are fixed
    when the program is built. Development builds alone also read a few environment variables,
    so that tests can give each run its own system root and stand-in services; a release build
    never looks at them.
*/
namespace qmSettings
{
/** Host (and port, in development builds) of the account and delivery services. */
juce::String webServiceHost();

/** Host of the maker's web site: learning pages, sign-in confirmation, update feed. */
juce::String siteHost();

/** Host of the subscription management site. */
juce::String subscriptionSiteHost();

/** The learning site's support e-mail address. */
juce::String learningSupportAddress();

/** The word the installer sends in "X-Quillmark-Installer-Capability" to the delivery service. */
juce::String installerCapability();

/** The delivery certificate (X.509, DER) as one line of base64 text. */
juce::String deliveryCertificate();

/** The certificate (X.509, DER, as one line of base64 text) whose key seals the maker's bundles;
    the bundle-seal checker trusts no other. */
juce::String codesignCertificate();

/** The folder that stands for "/" when looking for "/Library/..." and "/Applications". */
juce::File systemRoot();

/** An absolute system path such as "/Applications" placed under the system root. */
juce::File systemPath (const juce::String& absolutePath);

/** True in development builds. */
bool devBuild();

/** Development builds: the installer step named by TONEBAY_TEST_CRASH_AT, at which crash tests end
    the process. Always empty in release builds, which never read the variable. */
juce::String testCrashStep();

/** The bound on shut-down in milliseconds: `builtIn`, or in development builds the positive
    number TONEBAY_TEST_QUIT_BOUND_MS gives, so that tests of the bound need not wait for it. */
int quitBoundMs (int builtIn);

/** Development builds: TONEBAY_TEST_HANG_AT_QUIT is "1", and shut-down never ends by itself, as
    with a worker that never stops. Always false in release builds, which never read the variable. */
bool testHangAtQuit();
} // namespace qmSettings

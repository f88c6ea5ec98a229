#pragma once

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

/** The stand-in maker services, started for one test on a free loopback port and stopped when
    this object goes away (they also end by themselves when the test process does). Each
    instance has its own state and request log, so tests can run side by side. */
class DevServices
{
public:
    /** Fixed session tokens the services accept: the catalog's staff account "demo" and its
        plain customer account "customer". */
    static constexpr const char* staffToken = "dev-token-staff-9f3c";
    static constexpr const char* customerToken = "dev-token-customer-41d7";

    struct Options
    {
        int autoConfirmMs = -1;             ///< confirm sign-ins by themselves after this long
        juce::StringArray extraArguments;   ///< more command-line options of qm-devservices
    };

    DevServices();
    ~DevServices();

    /** Starts the services and waits until they listen. False when they do not. */
    bool start (const Options& options);
    bool start() { return start (Options()); }

    /** Stops the services and waits for them to end. */
    void stop();

    /** "127.0.0.1:<port>". */
    juce::String host() const;

    /** "https://" + host() + pathAndQuery. */
    juce::String address (const juce::String& pathAndQuery) const;

    /** Points this process's service and site hosts at the services (the development build's
        TONEBAY_WEB_SERVICE_HOST, TONEBAY_SITE_HOST and TONEBAY_SUBSCRIPTION_SITE_HOST). Each test
        runs in a process of its own, so this reaches nothing else. */
    void useForThisProcess() const;

    /** The same settings as environment entries, for a program that a test starts. */
    std::vector<std::pair<std::string, std::string>> environment() const;

    /** Every request the services received so far, oldest first: objects with "method", "path",
        "target" (path and query), "headers" (an array of "Name: value" lines, sorted by name)
        and "body". */
    juce::Array<juce::var> requests() const;

    /** The requests so far whose path is `path`, oldest first. */
    juce::Array<juce::var> requestsTo (const juce::String& path) const;

    /** Header lines of one logged request whose name is one of `names` (compared ignoring case). */
    static juce::StringArray headerLines (const juce::var& loggedRequest, const juce::StringArray& names);

    /** Arms a fault switch for the next `times` requests to `path` (0: until resetFaults()).
        Kinds, each with optional parameters:
        - "html" (status, default 500): an HTML error page;
        - "status" (status, default 503; body): a plain answer with that status;
        - "redirect" (status, default 302; location): a redirect with an empty body;
        - "oversized" (characters, default 131073; fill, default "x"): a JSON answer of exactly
          that many characters; on the package download, the package followed by `extra`
          bytes (default 1);
        - "drop" (after, default half the body): the connection closes after that many body bytes;
        - "trickle" (chunk, default 1024; delay_ms, default 50): the body arrives slowly;
        - "stall" (delay_ms, default 30000): nothing of the answer comes for that long (the
          services cut it short when they stop);
        - "wrong-range": a partial answer whose Content-Range is off by one;
        - "ignore-range": the whole package with status 200 though a range was asked for;
        - "changed-etag": the package answers with another entity tag, so If-Range fails;
        - "bad-signature": the release envelope's signature is damaged; on the application's own
          update feed, the archive's detached signature (the feed itself stays validly signed);
        - "tampered": the application's update archive with one byte changed, its length kept;
        - "version" (version): the application's own update feed names that version. */
    bool fault (const juce::String& path, const juce::String& kind, const juce::var& parameters = {}, int times = 1);

    /** Disarms every fault switch. */
    bool resetFaults();

    /** Lets every pending connection code expire, as if its time had run out. */
    bool expireSignIns();

    /** Opens a sign-in's confirmation page as the user would, optionally choosing the account. */
    bool confirmSignIn (const juce::String& verificationUrl, const juce::String& account = {});

    /** The stand-in program of this build folder. */
    static juce::File program();

    /** The file that the development build trusts for the services' certificate. */
    static juce::File authority();

private:
    bool post (const juce::String& path, const juce::var& body);

    qmPlatform::LaunchedProcess process;
    juce::File folder;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (DevServices)
};

/** A port on 127.0.0.1 on which nothing listens. */
int closedLoopbackPort();

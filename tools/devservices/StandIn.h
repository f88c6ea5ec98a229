#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace httplib
{
struct Request;
struct Response;
} // namespace httplib

/** The stand-in maker services of development builds: the account and sign-in service, the
    subscription service, the delivery service with its packages, the application update feed
    and a few pages of the learning site, all on one loopback HTTPS server.

    Their answers carry the members the program reads; what the real services do behind them
    is imitated only as far as the program can tell. Tests steer them per request through
    fault switches (see Fault) and read every request they received from a log file. */
namespace qmStandIn
{
struct Options
{
    juce::String publicHost;                         ///< "127.0.0.1:<port>": the host the program is given
    juce::File catalog;                              ///< products, accounts, invitations (catalog.json)
    juce::File packages;                             ///< the package folder of qm-devpackages
    juce::File deliveryKey;                          ///< PEM key that signs release manifests
    juce::File log;                                  ///< request log, one JSON object per line; none when empty
    std::map<juce::String, juce::String> tokens;     ///< fixed session tokens: token -> account id
    int autoConfirmMs = -1;                          ///< confirm sign-ins by themselves after this long
    juce::String feedVersion;                        ///< version the update feed offers, instead of the catalog's
    juce::File selfUpdate;                           ///< the app's own update: its archive and self-update.json (qm-devupdate)
    juce::File updateKey;                            ///< PEM key that signs the self-update feed
};

/** A fault switch: the next `remaining` requests to `path` are answered with `kind` instead of
    (or, for the kinds that change how an answer travels, on top of) the normal answer. */
struct Fault
{
    std::string path;
    std::string kind;      ///< "html", "status", "redirect", "oversized", "drop", "trickle",
                           ///< "stall", "wrong-range", "ignore-range", "changed-etag",
                           ///< "bad-signature", "tampered" or "version"
    juce::var parameters;
    int remaining = 1;     ///< 0: until the faults are reset
};

/** One answer as the services build it, before fault switches change how it travels. */
struct Reply
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    juce::File file;             ///< when set, the body is this file's bytes from offset, length long
    juce::int64 offset = 0;
    juce::int64 length = 0;
    juce::int64 trailing = 0;    ///< filler bytes sent after the file
};

class Services
{
public:
    /** Reads the catalog and the package index. False with a sentence in `error`. */
    bool load (const Options& options, juce::String& error);

    /** Answers one request. Called on the server's threads. */
    void handle (const httplib::Request& request, httplib::Response& response);

    /** Ends every stalled answer at once, so that the server can stop. Any thread. */
    void stop();

private:
    struct SignIn
    {
        juce::String secret;
        juce::String userCode;
        juce::String account;
        juce::int64 started = 0;
        bool confirmed = false;
    };

    struct Account
    {
        juce::var record;            ///< the catalog's account object
        bool automaticRenewal = false;
    };

    Reply route (const httplib::Request& request, const Fault* fault);
    Reply control (const httplib::Request& request);
    Reply startSignIn (const juce::var& body);
    Reply pollSignIn (const juce::var& body);
    Reply signOut (const juce::String& token);
    Reply confirmPage (const httplib::Request& request);
    Reply licenses (const Account& account);
    Reply subscription (const Account& account);
    Reply cancelRenewal (Account& account, const juce::var& body);
    Reply deliveryAccount (const Account& account);
    Reply release (const Account& account, const juce::var& body, const Fault* fault);
    Reply download (const Account& account, const httplib::Request& request, const Fault* fault);
    Reply invite (const juce::var& body);
    Reply listInvitations();
    Reply revoke (const juce::var& body);
    Reply feed();
    Reply selfUpdateFeed (const Fault* fault);
    Reply selfUpdateArchive (const Fault* fault);
    Reply page (const std::string& path);

    juce::var product (const juce::String& sku, const Account& account) const;
    juce::var accountProduct (const juce::var& catalogProduct, int id, const Account& account) const;
    juce::var manifest (const juce::String& sku) const;
    bool visible (const juce::var& catalogProduct, const Account& account) const;
    bool owns (const Account& account, const juce::String& sku) const;
    Account* accountFor (const httplib::Request& request);
    juce::String issueToken (const juce::String& account);
    bool takeFault (const std::string& path, Fault& fault);
    void writeLog (const httplib::Request& request);
    void send (const Reply& reply, const Fault* fault, bool rangeAsked, httplib::Response& response);

    Options options;
    juce::var catalog;
    juce::var packages;
    juce::var selfUpdate;    // self-update.json, or void when there is none

    std::mutex mutex; // guards everything below
    std::map<juce::String, Account> accounts;
    std::map<juce::String, juce::String> sessions;   // token -> account id
    std::map<juce::String, SignIn> signIns;          // device code -> pending sign-in
    juce::Array<juce::var> invitations;
    std::set<juce::String> inviteRequests;
    std::vector<Fault> faults;

    std::mutex logMutex;
    std::atomic<bool> stopping { false };
};
} // namespace qmStandIn

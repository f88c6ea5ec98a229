/*
 * Plays the web services of the program on the developer's own machine: sign-in, account,
 * delivery, beta invitations, update feeds and a few site pages, all answered from a catalog and a
 * package index. load() must succeed first, since the handlers rely on the arrays and accounts it
 * has checked. handle() then takes each request: control requests set up faults, while the others
 * are logged, matched with a waiting fault, turned into a Reply by route() and written out by
 * send(). Sessions, pending sign-ins, accounts, invitations and faults live in memory and are
 * shared by the handlers, so control() and route() run under one mutex. Waiting and sending happen
 * outside it, on copies.
 */
#include "StandIn.h"

#include <DevSigner.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <platform/Base64.h>
#include <platform/Json.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <thread>

namespace qmStandIn
{
namespace
{
// Each prefix ends in a slash, so that route() can test a whole family with a prefix search and a
// single endpoint by comparing the path with prefix plus name.
const std::string ssoPath = "/wp-json/quillmark-desktop-sso/v1/";
const std::string nativePath = "/wp-json/quillmark-native/v1/";
const std::string subscriptionPath = "/wp-json/quillmark-subscriptions/v1/";
const std::string deliveryPath = "/wp-json/quillmark-delivery/v1/";
const std::string controlPath = "/devservices/";

// A connection code that nobody confirmed in this time is gone.
constexpr juce::int64 signInLifetimeMs = 10 * 60 * 1000;

// Members appear in the JSON in the order given here. A juce::var made without a value is written
// as null, which several answers use for "none".
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    // The var takes over the object by reference count. Copies of the var share that one object,
    // so a later setProperty through any copy is seen by all of them.
    return juce::var (made.release());
}

// The second argument puts everything on one line; the request log depends on that for its
// one-object-per-line form.
std::string jsonText (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

// Bytes that are not valid UTF-8 become an empty string, so a malformed header or body is treated
// like an absent one instead of reaching the string class.
juce::String text (const std::string& bytes)
{
    return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size())
               ? juce::String::fromUTF8 (bytes.data(), (int) bytes.size())
               : juce::String();
}

// The result has two characters for each byte, so 32 bytes give 64 characters; the group size of 0
// keeps spaces out. It is empty when the random generator fails.
juce::String randomHex (int bytes)
{
    std::vector<unsigned char> data ((size_t) bytes);
    if (RAND_bytes (data.data(), bytes) != 1)
        return {};
    return juce::String::toHexString (data.data(), bytes, 0);
}

// Hashes the UTF-8 bytes without the terminating zero and returns 64 lower-case hexadecimal
// characters, the same form as the digests it stands beside in the answers.
juce::String sha256 (const juce::String& textToHash)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (textToHash.toRawUTF8(), textToHash.getNumBytesAsUTF8(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int) length, 0);
}

// Nothing from a request reaches the terminal as a control character.
juce::String printable (const juce::String& s)
{
    juce::String result;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        // Works on whole characters rather than bytes, so accented letters survive while a line
        // feed or an escape becomes a question mark.
        const auto c = p.getAndAdvance();
        result += juce::String::charToString (c < 32 || c == 127 ? (juce::juce_wchar) '?' : c);
    }
    return result;
}

// Wall-clock milliseconds, the unit of SignIn::started, of the sign-in lifetime and of the stall
// delay.
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

// A date "YYYY-MM-DD" with a real month and day.
bool isDate (const juce::String& s)
{
    if (s.length() != 10 || s[4] != '-' || s[7] != '-'
        || ! s.removeCharacters ("-").containsOnly ("0123456789"))
        return false;
    const int year = s.substring (0, 4).getIntValue();
    const int month = s.substring (5, 7).getIntValue();
    const int day = s.substring (8, 10).getIntValue();
    // Has to come before the table below is read: it keeps month - 1 within 0 to 11.
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 has
    // not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lengths[] = { 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return day <= lengths[month - 1];
}

bool isEmailAddress (const juce::String& s)
{
    const auto at = s.indexOfChar ('@');
    return at > 0 && at == s.lastIndexOfChar ('@') && at < s.length() - 1
        && ! s.containsAnyOf (" \t\r\n<>\"") && s.substring (at + 1).containsChar ('.');
}

// HTTP dates are in GMT, hence gmtime_r rather than local time. Milliseconds are dropped, so a
// time of 999 ms gives "Thu, 01 Jan 1970 00:00:00 GMT".
juce::String httpDate (juce::Time time)
{
    const auto seconds = (time_t) (time.toMilliseconds() / 1000);
    std::tm utc {};
    gmtime_r (&seconds, &utc);
    char formatted[64] = {};
    std::strftime (formatted, sizeof (formatted), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return formatted;
}

Reply json (int status, const juce::var& value)
{
    Reply reply;
    reply.status = status;
    reply.body = jsonText (value);
    return reply;
}

// Uses the same "success" and "message" members as the refusals sent with status 200, so a client
// can read the reason in one way whatever the status.
Reply failure (int status, const juce::String& message)
{
    return json (status, object ({ { "success", false }, { "message", message } }));
}

// Title and body are inserted as finished markup, which is why page() can pass "&amp;" in a title.
// A caller that inserts text from elsewhere has to put it through escapeHtml() first.
Reply html (int status, const juce::String& title, const juce::String& body)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title
                  + "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body + "\n</body></html>\n").toStdString();
    return reply;
}

// The ampersand must be replaced first. Done later, it would also hit the entities just made, and
// "<" would end up as "&amp;lt;".
juce::String escapeHtml (const juce::String& s)
{
    return s.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// A JSON object of exactly `characters` characters (when that is long enough for its frame),
// padded with `fill`: for answers right at a client's limit and just beyond it.
Reply padded (int characters, const juce::String& fill)
{
    const juce::String head = "{\"success\":true,\"padding\":\"";
    const juce::String tail = "\"}";
    // The frame takes 27 + 2 characters, so a request for 131073 leaves 131044 for the padding.
    // This counts characters, not bytes: a two-byte fill character gives a body with more bytes
    // than `characters`. Below 29 the padding is empty and the bare frame is sent.
    const auto count = std::max (0, characters - head.length() - tail.length());
    Reply reply;
    reply.body = (head + juce::String::repeatedString (fill, count) + tail).toStdString();
    return reply;
}
} // namespace

//==============================================================================
bool Services::load (const Options& given, juce::String& error)
{
    // On failure `error` holds the message and whatever was filled up to that point stays; the
    // object is then not ready for handle().
    options = given;
    catalog = juce::JSON::parse (options.catalog);
    packages = juce::JSON::parse (options.packages.getChildFile ("packages.json"));
    // Later code walks the products array without testing it again, and a new sign-in takes the
    // first account, so at least one must exist.
    if (! catalog["products"].isArray() || ! catalog["accounts"].isArray() || catalog["accounts"].size() == 0)
    {
        error = "The catalog " + options.catalog.getFullPathName() + " has no products or accounts.";
        return false;
    }
    // An object keyed by product SKU, unlike the catalog's products, which form an array.
    if (! packages["products"].isObject())
    {
        error = "The package index in " + options.packages.getFullPathName() + " cannot be read.";
        return false;
    }

    // The renewal switch is copied into the Account because cancelRenewal() changes it; the
    // catalog record keeps its loaded value. An account without a subscription reads as false
    // here.
    for (const auto& record : *catalog["accounts"].getArray())
    {
        Account account;
        account.record = record;
        account.automaticRenewal = (bool) record["subscription"]["automatic_renewal"];
        accounts[record["id"].toString()] = account;
    }
    // Fixed tokens map straight to an account id. An unknown id is refused here, because
    // accountFor() looks the account up later without asking whether it exists.
    for (const auto& [token, account] : options.tokens)
    {
        if (accounts.count (account) == 0)
        {
            error = "No account \"" + account + "\" in the catalog.";
            return false;
        }
        sessions[token] = account;
    }
    // The list is optional. The array is copied but its entries are shared objects, so a revoked
    // status also shows in the catalog held in memory; the catalog file is not written.
    if (const auto* list = catalog["invitations"].getArray())
        invitations = *list;

    // A self-update is optional too. Without its index file selfUpdate stays empty, and route()
    // then does not answer the two self-update addresses.
    const auto index = options.selfUpdate.getChildFile ("self-update.json");
    if (index.existsAsFile())
    {
        selfUpdate = juce::JSON::parse (index);
        // The archive is checked now because the feed promises it and selfUpdateArchive() serves
        // it by this name.
        if (! selfUpdate["file"].isString() || ! options.selfUpdate.getChildFile (selfUpdate["file"].toString()).existsAsFile())
        {
            error = "The self-update in " + options.selfUpdate.getFullPathName() + " cannot be read.";
            return false;
        }
    }
    return true;
}

void Services::handle (const httplib::Request& request, httplib::Response& response)
{
    // Control requests come before the log and the faults: they leave no line in the log and
    // cannot use up a fault meant for the program under test.
    if (request.path.rfind (controlPath, 0) == 0)
    {
        Reply reply;
        {
            // The lock covers only the change of state; the answer is written after it is
            // released.
            const std::lock_guard<std::mutex> lock (mutex);
            reply = control (request);
        }
        return send (reply, nullptr, false, response);
    }

    // Logged before the answer is worked out, so requests that are later stalled, cut off or
    // refused appear as well.
    writeLog (request);
    Fault fault;
    Reply reply;
    bool faulty = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The fault is taken and the request carried out under one lock, so two simultaneous
        // requests cannot both use up the last count of a fault. takeFault() hands out a copy,
        // which stays valid after the lock is gone and the entry is erased.
        faulty = takeFault (request.path, fault);
        reply = route (request, faulty ? &fault : nullptr);
    }

    // A stalled answer waits before anything of it is sent, outside the lock, so that other
    // requests go on meanwhile.
    if (faulty && fault.kind == "stall")
    {
        // The request has already taken effect by now; only its answer is late. The default is 30
        // seconds, and the short sleeps let stop() end the wait within about 20 ms.
        const auto until = nowMs() + (juce::int64) fault.parameters.getProperty ("delay_ms", 30000);
        while (! stopping && nowMs() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // send() needs to know that a range was asked for even when the services chose to ignore it,
    // since that decides how the body must be handed to the server library.
    send (reply, faulty ? &fault : nullptr, request.has_header ("Range"), response);
}

// Only raises the flag that stalled answers look at between their short sleeps.
void Services::stop() { stopping = true; }

//==============================================================================
Reply Services::control (const httplib::Request& request)
{
    // What follows the prefix is the command: "/devservices/faults" becomes "faults".
    const auto path = request.path.substr (controlPath.size());
    const auto body = qmPlatform::parseJson (text (request.body));

    if (request.method == "POST" && path == "faults")
    {
        // The path has to be the full request path, without a query, because takeFault() compares
        // it for equality. The whole body is kept as parameters, from which route(), the handlers
        // and send() read what their kind needs, such as "status" or "delay_ms".
        Fault fault;
        fault.path = body["path"].toString().toStdString();
        fault.kind = body["fault"].toString().toStdString();
        fault.parameters = body;
        // Without "times" the fault applies once. 0 means it never runs out and stays until a
        // reset, because takeFault() counts down only from positive numbers.
        fault.remaining = body.hasProperty ("times") ? (int) body["times"] : 1;
        // These names are the ones that handle(), route(), the delivery and self-update handlers
        // and send() compare with. A new kind has to be added here as well, or it is refused
        // before it can act.
        static const std::set<std::string> kinds { "html", "status", "redirect", "oversized", "drop", "trickle",
                                                   "stall", "wrong-range", "ignore-range", "changed-etag", "bad-signature",
                                                   "tampered", "version" };
        if (fault.path.empty() || kinds.count (fault.kind) == 0 || fault.remaining < 0)
            return failure (400, "A fault needs a path, a known kind and a count that is not negative.");
        // Appending keeps the order in which faults were set, and takeFault() uses up those for
        // the same path in that order.
        faults.push_back (fault);
        return json (200, object ({ { "success", true } }));
    }
    if (request.method == "POST" && path == "reset")
    {
        // Clears the faults only; sessions, pending sign-ins, invitations and stopped renewals
        // stay as they are.
        faults.clear();
        return json (200, object ({ { "success", true } }));
    }
    // The start is set one millisecond further back than the lifetime, because a code counts as
    // expired only when its age is greater than the lifetime, not when it equals it.
    if (request.method == "POST" && path == "expire-sign-ins")
    {
        // As if every pending connection code had outlived its time.
        for (auto& [code, signIn] : signIns)
            signIn.started = nowMs() - signInLifetimeMs - 1;
        return json (200, object ({ { "success", true } }));
    }
    return failure (404, "Unknown control request.");
}

// The first entry for the path wins. With a "drop" set for 2 times and then a "status" for 1, the
// first two requests are dropped, the third gets the status and the fourth is answered normally.
bool Services::takeFault (const std::string& path, Fault& fault)
{
    for (auto it = faults.begin(); it != faults.end(); ++it)
    {
        if (it->path != path)
            continue;
        // Copied before the count goes down, since the entry may be erased two lines further on
        // and `it` is no longer valid then.
        fault = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            faults.erase (it);
        return true;
    }
    return false;
}

void Services::writeLog (const httplib::Request& request)
{
    // A default-constructed File means that no log was asked for.
    if (options.log == juce::File())
        return;

    juce::Array<juce::var> headers;
    for (const auto& [name, value] : request.headers)
        if (name != "LOCAL_ADDR" && name != "LOCAL_PORT" && name != "REMOTE_ADDR" && name != "REMOTE_PORT") // the server's own notes
            headers.add (juce::String (juce::CharPointer_UTF8 ((name + ": " + value).c_str())));

    // One JSON object for each request, closed by a line feed, so a test can read the log line by
    // line. "path" lacks the query and "target" includes it. A body that is not valid UTF-8 is
    // logged as an empty string.
    const auto line = jsonText (object ({ { "method", juce::String (request.method) },
                                          { "path", text (request.path) },
                                          { "target", text (request.target) },
                                          { "headers", headers },
                                          { "body", text (request.body) } })) + "\n";

    // A lock of its own keeps lines from mixing without making other requests wait for the disk
    // while they need the services' state.
    const std::lock_guard<std::mutex> lock (logMutex);
    // Opened for appending and closed for each request, so that a line is in the file before its
    // answer is made. When the file cannot be opened the line is dropped and the request is still
    // answered.
    if (auto* file = std::fopen (options.log.getFullPathName().toRawUTF8(), "ab"))
    {
        std::fwrite (line.data(), 1, line.size(), file);
        std::fclose (file);
    }
}

//==============================================================================
Reply Services::route (const httplib::Request& request, const Fault* fault)
{
    // Order matters here. Faults that replace the whole answer come first and return before a
    // handler runs, so they change no state and ask for no sign-in. The other kinds let the
    // request through and are applied by the handlers or by send().
    const auto& path = request.path;
    const auto kind = fault != nullptr ? fault->kind : std::string();
    // Reads the fault without testing it for null, so it may be called only inside a branch on
    // `kind`, which is empty when there is no fault.
    const auto parameter = [fault] (const char* name, const juce::var& fallback)
    {
        return fault->parameters.hasProperty (name) ? fault->parameters[name] : fallback;
    };

    if (kind == "html")
        return html ((int) parameter ("status", 500), "Service unavailable",
                     "<p>The service is temporarily unavailable. Please try again later.</p>");
    if (kind == "status")
    {
        Reply reply;
        reply.status = (int) parameter ("status", 503);
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = parameter ("body", "Service Unavailable").toString().toStdString();
        return reply;
    }
    if (kind == "redirect")
    {
        Reply reply;
        reply.status = (int) parameter ("status", 302);
        reply.contentType = "text/html; charset=utf-8";
        reply.headers.push_back ({ "Location", parameter ("location", "https://" + options.publicHost + "/learn/")
                                                   .toString().toStdString() });
        return reply;
    }
    // A download is left out because its oversized form is different: download() sends the real
    // package with extra bytes behind it.
    if (kind == "oversized" && path != deliveryPath + "download")
        return padded ((int) parameter ("characters", 131073), parameter ("fill", "x").toString());

    const auto body = qmPlatform::parseJson (text (request.body));
    // An exact comparison: a trailing slash or a longer path does not match an endpoint.
    const auto family = [&path] (const std::string& prefix, const char* endpoint)
    {
        return path == prefix + endpoint;
    };
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";

    if (post && family (ssoPath, "start"))
        return startSignIn (body);
    if (post && family (ssoPath, "poll"))
        return pollSignIn (body);
    // Handled before the session check below, so signing out with an unknown or ended token still
    // reports success.
    if (post && family (ssoPath, "logout"))
        return signOut (text (request.get_header_value ("Authorization")).fromFirstOccurrenceOf ("Bearer ", false, false));
    if (get && path == "/learn/desktop-auth.php")
        return confirmPage (request);
    if (get && path == "/assets/updates/tonebay.json")
        return feed();
    // Both self-update addresses exist only when load() found a build. Otherwise the request falls
    // through to page(), which answers 404.
    if (get && selfUpdate.isObject()
        && text (path) == "/assets/updates/tonebay-" + selfUpdate["platform"].toString() + ".json")
        return selfUpdateFeed (fault);
    // The archive is served under the name in the index, while the feed puts its address together
    // from version and platform. For version 1.2.0 and platform "x" the file must therefore be
    // named quillmarkMusic-Tonebay-1.2.0-x.zip to be found at the address the feed gives.
    if (get && selfUpdate.isObject() && text (path) == "/assets/downloads/" + selfUpdate["file"].toString())
        return selfUpdateArchive (fault);

    // Account endpoints belong to this branch only as POST; a GET below their prefixes goes on to
    // page(). Delivery addresses come here with any method, since the download is a GET.
    const bool account = post && (path.rfind (nativePath, 0) == 0 || path.rfind (subscriptionPath, 0) == 0);
    const bool delivery = path.rfind (deliveryPath, 0) == 0;
    if (account || delivery)
    {
        // Checked before the session, so a program without the right capability is told to update
        // (403) even when it is not signed in either.
        if (delivery && text (request.get_header_value ("X-Quillmark-Installer-Capability")) != qmSettings::installerCapability())
            return failure (403, "This version of Tonebay cannot install products. Please update it.");
        // Points into the accounts map, which only load() fills; the handlers called below may
        // keep using it while the lock is held.
        auto* holder = accountFor (request);
        if (holder == nullptr)
            return failure (401, "Your session has ended. Please sign in again.");

        if (post && family (nativePath, "licenses"))       return licenses (*holder);
        if (post && family (subscriptionPath, "account"))  return subscription (*holder);
        if (post && family (subscriptionPath, "cancel"))   return cancelRenewal (*holder, body);
        if (post && family (deliveryPath, "account"))      return deliveryAccount (*holder);
        if (post && family (deliveryPath, "release"))      return release (*holder, body, fault);
        if (get && family (deliveryPath, "download"))      return download (*holder, request, fault);

        const bool admin = family (deliveryPath, "admin-beta-invite") || family (deliveryPath, "admin-beta-list")
                        || family (deliveryPath, "admin-beta-revoke");
        if (post && admin)
        {
            // The staff flag is read from the catalog record at each request. An account without
            // the member counts as not staff.
            if (! (bool) holder->record["staff"])
                return failure (403, "Your account cannot manage beta invitations.");
            if (family (deliveryPath, "admin-beta-invite")) return invite (body);
            if (family (deliveryPath, "admin-beta-list"))   return listInvitations();
            return revoke (body);
        }
        return failure (404, "No route was found matching the URL and request method.");
    }

    // What is left of the GET requests is treated as a site page and gets an HTML answer,
    // including its 404; other methods get the JSON refusal.
    if (get)
        return page (path);
    return failure (404, "No route was found matching the URL and request method.");
}

// Returns null when there is no bearer header or no such session, and route() turns both into a
// 401.
Services::Account* Services::accountFor (const httplib::Request& request)
{
    const auto header = text (request.get_header_value ("Authorization"));
    if (! header.startsWith ("Bearer "))
        return nullptr;
    // Skips the seven characters of "Bearer ", including the blank; the prefix is compared with
    // its exact case.
    const auto found = sessions.find (header.substring (7));
    // The empty key is turned down as well: randomHex() returns an empty string on failure, and a
    // session stored under it must not open an account.
    if (found == sessions.end() || found->first.isEmpty())
        return nullptr;
    // The indexing finds an existing account, because each id placed in sessions was checked
    // against the map or taken from the catalog; for an unknown id it would quietly create a blank
    // one.
    return &accounts[found->second];
}

// Earlier tokens of the account stay valid, so one account can be signed in on several machines.
juce::String Services::issueToken (const juce::String& account)
{
    const auto token = randomHex (32);
    sessions[token] = account;
    return token;
}

//==============================================================================
Reply Services::startSignIn (const juce::var& body)
{
    const auto machine = body["machine"].toString();
    if (! body.isObject() || machine.isEmpty())
        return failure (400, "This sign-in request is incomplete.");

    // Eight letters a person can read out without mixing them up, as "ABCD-EFGH".
    const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Each byte picks one of 32 characters; I, O, 0 and 1 are left out. As 256 is a multiple of
    // 32, the remainder favours none of them. A byte of 37 gives index 5, the letter F.
    unsigned char picks[8] = {};
    RAND_bytes (picks, (int) sizeof (picks));
    juce::String userCode;
    for (size_t i = 0; i < sizeof (picks); ++i)
        userCode << (i == 4 ? "-" : "") << juce::String::charToString ((juce::juce_wchar) letters[picks[i] % 32]);

    // The code is the key of the pending sign-in and travels in the address opened in the browser.
    // The secret goes only into the answer to the asking program, and pollSignIn() wants both: the
    // address is enough to confirm a sign-in but not to collect its token.
    const auto code = randomHex (16);
    SignIn signIn;
    signIn.secret = randomHex (16);
    signIn.userCode = userCode;
    // The first account of the catalog is the default; confirmPage() may replace it before the
    // token is issued.
    signIn.account = catalog["accounts"][0]["id"].toString();
    signIn.started = nowMs();
    signIns[code] = signIn;

    const auto address = "https://" + options.publicHost + "/learn/desktop-auth.php?request=" + code;
    std::printf ("Sign-in %s requested by \"%s\": open %s to confirm it.\n", userCode.toRawUTF8(),
                 printable (body["mac_name"].toString()).toRawUTF8(), address.toRawUTF8());
    // Without the flush the line could stay in the buffer when the output goes to a pipe or a
    // file, and nobody would see the address to open.
    std::fflush (stdout);

    return json (200, object ({ { "success", true },
                                { "code", code },
                                { "secret", signIn.secret },
                                { "verification_url", address },
                                { "verification_code", userCode },
                                { "expires_in", (int) (signInLifetimeMs / 1000) } }));
}

Reply Services::pollSignIn (const juce::var& body)
{
    // The service turns an expired or used code down in an answer of its own, not by status.
    const auto found = signIns.find (body["code"].toString());
    // Unknown, used and expired codes get the same answer. An age of exactly the lifetime is still
    // accepted.
    if (found == signIns.end() || nowMs() - found->second.started > signInLifetimeMs)
        return json (200, object ({ { "success", false }, { "message", "This connection code has expired. Please sign in again." } }));
    // A wrong secret leaves the pending sign-in in place, so the program that knows the right one
    // can still finish.
    if (found->second.secret != body["secret"].toString())
        return failure (403, "This sign-in request was not recognised. Please sign in again.");

    auto& signIn = found->second;
    // A negative setting turns automatic confirmation off and 0 confirms at the first poll. The
    // age is looked at only when the program polls; no timer runs.
    if (options.autoConfirmMs >= 0 && nowMs() - signIn.started >= options.autoConfirmMs)
        signIn.confirmed = true;
    if (! signIn.confirmed)
        return json (200, object ({ { "success", true }, { "pending", true } }));

    // Copied first, because `signIn` refers to the element that the next line erases. Erasing it
    // makes the code good for one token only: the next poll is told that it has expired.
    const auto account = signIn.account;
    signIns.erase (found);
    return json (200, object ({ { "success", true },
                                { "pending", false },
                                { "token", issueToken (account) },
                                { "email", accounts[account].record["email"] } }));
}

Reply Services::signOut (const juce::String& token)
{
    sessions.erase (token);
    for (const auto& [fixed, account] : options.tokens)
        if (fixed == token)
            sessions[fixed] = account; // fixed test tokens outlive a sign-out
    return json (200, object ({ { "success", true }, { "message", "Signed out." } }));
}

// Opening the address is the confirmation itself; there is no further button. The token is not
// issued here but by the next poll.
Reply Services::confirmPage (const httplib::Request& request)
{
    const auto found = signIns.find (text (request.get_param_value ("request")));
    if (found == signIns.end() || nowMs() - found->second.started > signInLifetimeMs)
        return html (404, "Sign-in request not found",
                     "<p>This sign-in request has expired or was already used. Start again in Tonebay.</p>");

    // The optional "account" parameter is a catalog id. An unknown one is refused before the
    // sign-in is confirmed, and without it the account chosen so far is kept.
    const auto chosen = text (request.get_param_value ("account"));
    if (chosen.isNotEmpty())
    {
        if (accounts.count (chosen) == 0)
            return html (404, "Unknown account", "<p>There is no account of that name.</p>");
        found->second.account = chosen;
    }
    found->second.confirmed = true;
    const auto email = accounts[found->second.account].record["email"].toString();
    // Code and email are escaped here because html() inserts its body unchanged.
    return html (200, "Tonebay is signed in",
                 "<p>Code " + escapeHtml (found->second.userCode) + " is confirmed for " + escapeHtml (email)
                     + ". You can return to Tonebay.</p>");
}

//==============================================================================
bool Services::owns (const Account& account, const juce::String& sku) const
{
    // An account without an "owns" list owns nothing.
    if (const auto* owned = account.record["owns"].getArray())
        return owned->contains (sku);
    return false;
}

// Absent members read as false, so a product with neither flag is visible to each account.
bool Services::visible (const juce::var& catalogProduct, const Account& account) const
{
    // A retired build is packed (its digests are known builds) but no account is offered it: the
    // maker does not sell the plug-in's prototype beside the plug-in that retires it.
    if ((bool) catalogProduct["retired"])
        return false;
    return ! (bool) catalogProduct["staff_only"] || (bool) account.record["staff"];
}

// Gives an empty var both for an unknown SKU and for a product this account may not see, so
// callers answer 404 in both cases and do not reveal which it was.
juce::var Services::product (const juce::String& sku, const Account& account) const
{
    for (const auto& p : *catalog["products"].getArray())
        if (p["sku"].toString() == sku && visible (p, account))
            return p;
    return {};
}

// Goes by ownership alone and does not ask visible().
Reply Services::licenses (const Account& account)
{
    juce::Array<juce::var> owned;
    for (const auto& p : *catalog["products"].getArray())
        if (owns (account, p["sku"].toString()))
            owned.add (object ({ { "sku", p["sku"] }, { "name", p["name"] } }));

    return json (200, object ({ { "success", true },
                                { "email", account.record["email"] },
                                { "display_name", account.record["display_name"] },
                                { "licenses", owned } }));
}

Reply Services::subscription (const Account& account)
{
    // Not an object when the account has no subscription. Then each product's entitlement and the
    // summary are null, and renewal is reported as off.
    const auto plan = account.record["subscription"];
    juce::Array<juce::var> products;
    if (const auto* list = catalog["subscription_products"].getArray())
        for (const auto& p : *list)
            products.add (object ({ { "name", p["name"] },
                                    { "entitlement", plan.isObject() && (bool) p["included"]
                                                         ? object ({ { "type", "subscription" } })
                                                         : juce::var() } }));

    juce::var summary;
    if (plan.isObject())
    {
        const auto date = plan["paid_until"].toString();
        // JUCE counts months from 0, hence the - 1, and the final false means UTC, so the result
        // does not depend on the machine's time zone. "1970-01-02" becomes 86400 after the
        // division to seconds.
        const juce::Time until (date.substring (0, 4).getIntValue(), date.substring (5, 7).getIntValue() - 1,
                                date.substring (8, 10).getIntValue(), 0, 0, 0, 0, false);
        summary = object ({ { "plan", "Allround Desktop" }, { "paid_until", until.toMilliseconds() / 1000 } });
    }

    // Renewal comes from the Account and not from its catalog record, so a cancellation shows here
    // at once.
    return json (200, object ({ { "success", true },
                                { "subscription", summary },
                                { "automatic_renewal", plan.isObject() && account.automaticRenewal },
                                { "products", products } }));
}

Reply Services::cancelRenewal (Account& account, const juce::var& body)
{
    // The product only has to be named; an account holds at most one subscription record, and that
    // is the one changed.
    if (body["product"].toString().isEmpty())
        return failure (400, "Choose the subscription to change.");
    if (! account.record["subscription"].isObject())
        return failure (404, "No subscription in this account.");
    // A cancellation the service declines is an answer of its own, not an error status.
    if (! account.automaticRenewal)
        return json (200, object ({ { "success", false }, { "message", "Automatic renewal is already off." } }));
    // Kept in memory only: loading the catalog afresh restores its value.
    account.automaticRenewal = false;
    return json (200, object ({ { "success", true }, { "message", "Automatic renewal stopped." } }));
}

//==============================================================================
juce::var Services::accountProduct (const juce::var& p, int id, const Account& account) const
{
    const auto sku = p["sku"].toString();
    const auto owned = owns (account, sku);
    // Empty for a product that has not been packed. The record then says that no installer is
    // available and carries no "release" member.
    const auto package = packages["products"][juce::Identifier (sku)];

    // This list comes from the catalog, so it describes the bundles even of an unpacked product.
    // The bundles under "release" come from the package index and add version and digest.
    juce::Array<juce::var> metadata;
    for (const auto& bundle : *p["bundles"].getArray())
        metadata.add (object ({ { "format", bundle["format"] },
                                { "filename", bundle["file"] },
                                { "path", bundle["format"].toString() + "/" + bundle["file"].toString() },
                                { "identifier", bundle["identifier"] } }));

    auto record = object ({ { "id", id },
                            { "sku", sku },
                            { "name", p["name"] },
                            { "product_key", sku },
                            { "owned", owned },
                            { "installer_available", (bool) p["installer_available"] && package.isObject() },
                            { "entitlement", owned ? juce::var ("perpetual") : juce::var() },
                            { "bundle_metadata", metadata } });

    if (package.isObject())
    {
        juce::Array<juce::var> bundles;
        // The path is format, slash, file, so "AU/Name.component" gives the filename
        // "Name.component".
        for (const auto& b : *package["bundles"].getArray())
            bundles.add (object ({ { "format", b["format"] },
                                   { "path", b["path"] },
                                   { "filename", b["path"].toString().fromFirstOccurrenceOf ("/", false, false) },
                                   { "identifier", b["identifier"] },
                                   { "version", b["version"] },
                                   { "sha256", b["sha256"] } }));
        auto release = object ({ { "version", package["version"] },
                                 { "sha256", package["sha256"] },
                                 { "size", package["size"] },
                                 { "installer_kind", package["installer_kind"].toString() },
                                 { "bundles", bundles },
                                 { "content", package["content"] } });
        // Copied only when present, so that other products lack the member instead of carrying a
        // null.
        if (package.hasProperty ("factory_manifest_sha256"))
            release.getDynamicObject()->setProperty ("factory_manifest_sha256", package["factory_manifest_sha256"]);
        // The object was made in this method, so adding to it leaves the catalog and the package
        // index untouched.
        record.getDynamicObject()->setProperty ("release", release);
    }
    for (const char* extra : { "online_access", "online_benefit" })
        if (p.hasProperty (extra))
            record.getDynamicObject()->setProperty (extra, p[extra]);
    return record;
}

// The ids number the visible products from 1 in catalog order. A product that only staff may see
// shifts those after it, so the same product can have different ids in two accounts.
Reply Services::deliveryAccount (const Account& account)
{
    juce::Array<juce::var> products;
    int id = 0;
    for (const auto& p : *catalog["products"].getArray())
        if (visible (p, account))
            products.add (accountProduct (p, ++id, account));

    return json (200, object ({ { "success", true },
                                { "products", products },
                                { "administration_available", (bool) account.record["staff"] },
                                { "educator_offer", account.record["educator_offer"] } }));
}

// Expects a SKU that has a package: the bundle list is walked without a test. release() makes sure
// of that and of the account's rights before calling.
juce::var Services::manifest (const juce::String& sku) const
{
    const auto p = [&]
    {
        for (const auto& candidate : *catalog["products"].getArray())
            if (candidate["sku"].toString() == sku)
                return candidate;
        return juce::var();
    }();
    const auto package = packages["products"][juce::Identifier (sku)];

    // The "pace_aax" qualification is stated only for a package that holds at least one AAX
    // bundle.
    bool aax = false;
    for (const auto& b : *package["bundles"].getArray())
        aax = aax || b["format"].toString() == "AAX";

    auto qualification = object ({ { "apple_notarization", "accepted" }, { "package_verification", "passed" } });
    if (aax)
        qualification.getDynamicObject()->setProperty ("pace_aax", "verified");

    // The version goes into the download address too, where download() compares it with the
    // packaged version and answers 404 if they differ.
    const auto version = package["version"].toString();
    const auto document = object ({
        { "product", sku },
        { "kind", "desktop-release-manifest" },
        { "issuer", "https://" + options.publicHost },
        { "team", "K4NB7XQ2PD" },
        { "qualification", qualification },
        { "name", p["name"] },
        { "version", version },
        { "download_url", "https://" + options.publicHost + juce::String (deliveryPath) + "download?product=" + sku
                              + "&version=" + version },
        { "sha256", package["sha256"] },
        { "size", package["size"] },
        { "installer_kind", package["installer_kind"].toString() },
        { "bundles", package["bundles"] },
        { "content", package["content"] },
    });
    // The DAW's complete installer image: its installer app's executable and its library manifest.
    for (const char* member : { "helper_sha256", "factory_manifest_sha256" })
        if (package.hasProperty (member))
            document.getDynamicObject()->setProperty (member, package[member]);

    // The envelope is made over exactly these bytes, so each member has to be in the document
    // before this line. If no envelope comes back, parsing gives no object and release() reports
    // that.
    const auto payload = juce::JSON::toString (document, true);
    return juce::JSON::parse (qmDevSign::envelope (options.deliveryKey,
                                                   juce::MemoryBlock (payload.toRawUTF8(), payload.getNumBytesAsUTF8())));
}

Reply Services::release (const Account& account, const juce::var& body, const Fault* fault)
{
    // The refusals go from least to most specific: not visible 404, not owned 403, not packed or
    // not released for installing 409. The last must stay before manifest(), which needs the
    // package.
    const auto sku = body["product"].toString();
    const auto p = product (sku, account);
    if (! p.isObject())
        return failure (404, "This product is not available.");
    if (! owns (account, sku))
        return failure (403, "This product is not in your account.");
    if (! (bool) p["installer_available"] || ! packages["products"][juce::Identifier (sku)].isObject())
        return failure (409, "Installer is not yet qualified for delivery.");

    auto envelope = manifest (sku);
    if (! envelope.isObject())
        return failure (500, "The release could not be signed.");

    if (fault != nullptr && fault->kind == "bad-signature")
    {
        // Flipping the lowest bit of the first byte keeps the signature's length and valid Base64,
        // so the answer can still be read and fails only when the signature is verified.
        juce::MemoryBlock signature;
        qmPlatform::decodeBase64Strict (envelope["signature"].toString(), signature);
        if (signature.getSize() > 0)
            static_cast<unsigned char*> (signature.getData())[0] ^= 0x01;
        envelope.getDynamicObject()->setProperty ("signature",
                                                  qmPlatform::encodeBase64 (signature.getData(), signature.getSize()));
    }
    return json (200, object ({ { "success", true }, { "manifest", envelope } }));
}

Reply Services::download (const Account& account, const httplib::Request& request, const Fault* fault)
{
    const auto sku = text (request.get_param_value ("product"));
    // A JUCE Identifier must not be empty, so a request without a product looks up "-" instead and
    // ends in the 404 below.
    const auto package = packages["products"][juce::Identifier (sku.isEmpty() ? "-" : sku)];
    if (! product (sku, account).isObject() || ! package.isObject()
        || package["version"].toString() != text (request.get_param_value ("version")))
        return failure (404, "This package is not available.");
    if (! owns (account, sku))
        return failure (403, "This product is not in your account.");

    const auto kind = fault != nullptr ? fault->kind : std::string();
    Reply reply;
    reply.contentType = "application/zip";
    reply.file = options.packages.getChildFile (package["file"].toString());
    const auto size = reply.file.getSize();

    // The package's digest is its entity tag; a changed package has another one.
    const auto etag = "\"" + (kind == "changed-etag" ? sha256 ("changed " + sku) : package["sha256"].toString()) + "\"";
    reply.headers = { { "ETag", etag.toStdString() },
                      { "Last-Modified", httpDate (reply.file.getLastModificationTime()).toStdString() },
                      { "Accept-Ranges", "bytes" } };

    const auto range = text (request.get_header_value ("Range"));
    const auto ifRange = text (request.get_header_value ("If-Range"));
    // The range is ignored when If-Range names another entity tag, so a client resuming an older
    // package gets the whole new one with status 200. A date in If-Range does not match the tag
    // either. The "changed-etag" fault brings about the same by changing the tag.
    const bool honour = range.isNotEmpty() && (ifRange.isEmpty() || ifRange == etag) && kind != "ignore-range"
                     && kind != "oversized";

    // The whole file, unless a range is accepted below.
    reply.offset = 0;
    reply.length = size;
    // The number of bytes that send() adds behind the real package, 1 unless the fault says
    // otherwise.
    if (kind == "oversized")
        reply.trailing = (juce::int64) (fault->parameters.hasProperty ("extra") ? fault->parameters["extra"] : juce::var (1));

    if (honour)
    {
        // One range, "bytes=first-" or "bytes=first-last".
        const auto bounds = range.fromFirstOccurrenceOf ("bytes=", false, false);
        const auto first = bounds.upToFirstOccurrenceOf ("-", false, false);
        const auto last = bounds.fromFirstOccurrenceOf ("-", false, false);
        // Suffix ranges such as "bytes=-500" are refused for lack of a first byte, and lists such
        // as "bytes=0-1,5-9" because the part after the first hyphen is not all digits. A start at
        // or beyond the size is refused too: for 1000 bytes the last valid start is 999.
        if (! range.startsWith ("bytes=") || first.isEmpty() || ! first.containsOnly ("0123456789")
            || ! last.containsOnly ("0123456789") || first.getLargeIntValue() >= size
            || (last.isNotEmpty() && last.getLargeIntValue() < first.getLargeIntValue()))
        {
            auto refused = failure (416, "The requested range is not available.");
            refused.headers = { { "Content-Range", "bytes */" + std::to_string (size) } };
            return refused;
        }
        reply.offset = first.getLargeIntValue();
        // Both ends are inclusive, and an end beyond the file is cut back. For 1000 bytes,
        // "bytes=200-" and "bytes=200-5000" both give end 999 and length 800.
        const auto end = last.isEmpty() ? size - 1 : std::min (size - 1, last.getLargeIntValue());
        reply.length = end - reply.offset + 1;
        reply.status = 206;
        // The fault falsifies only the header: for a start of 200 it announces 201, while the
        // bytes still begin at 200.
        const auto shown = kind == "wrong-range" ? reply.offset + 1 : reply.offset;
        reply.headers.push_back ({ "Content-Range", "bytes " + std::to_string (shown) + "-" + std::to_string (end)
                                                        + "/" + std::to_string (size) });
    }
    return reply;
}

//==============================================================================
Reply Services::invite (const juce::var& body)
{
    // Blanks around address and date are dropped before the checks, and an empty date means an
    // invitation without expiry.
    const auto email = body["email"].toString().trim();
    const auto expires = body["expires"].toString().trim();
    const auto requestId = body["request_id"].toString();
    if (! isEmailAddress (email))
        return failure (400, "Enter a valid email address.");
    if (expires.isNotEmpty() && ! isDate (expires))
        return failure (400, "Use YYYY-MM-DD for the expiry date, or leave it blank.");

    // A repeated request (the same request_id) is answered again without a second invitation.
    if (requestId.isEmpty() || inviteRequests.count (requestId) == 0)
    {
        // Case is ignored in the comparison, and only active entries count, so an address whose
        // access was revoked can be invited again.
        for (const auto& invitation : invitations)
            if (invitation["email"].toString().equalsIgnoreCase (email) && invitation["status"].toString() == "active")
                return failure (409, "This email address already has beta access.");

        // Revoked entries stay in the list, so the count only grows and the numbers given out here
        // do not repeat. With three invitations present, the next gets L-1004 and C-2004.
        const auto n = invitations.size() + 1;
        invitations.add (object ({ { "email", email },
                                   { "status", "active" },
                                   { "expires", expires },
                                   { "license_id", "L-" + juce::String (1000 + n) },
                                   { "customer_id", "C-" + juce::String (2000 + n) } }));
        // Remembered only after the invitation was added, so a request that was refused can be
        // sent again under the same id.
        if (requestId.isNotEmpty())
            inviteRequests.insert (requestId);
    }

    // The flag changes only the wording; no mail is sent from here.
    const auto message = (bool) body["send_email"] ? "Invitation sent to " + email + "."
                                                   : "Beta access granted to " + email + ".";
    return json (200, object ({ { "success", true }, { "message", message }, { "invitations", invitations } }));
}

Reply Services::listInvitations()
{
    // The count and the list include revoked invitations.
    return json (200, object ({ { "success", true },
                                { "message", juce::String (invitations.size()) + " beta invitations." },
                                { "invitations", invitations } }));
}

// Both ids must belong to the same entry. The entry is marked and not removed, so it stays in the
// list, and revoking it again succeeds with the same answer.
Reply Services::revoke (const juce::var& body)
{
    for (auto& invitation : invitations)
    {
        if (invitation["license_id"].toString() == body["license_id"].toString()
            && invitation["customer_id"].toString() == body["customer_id"].toString())
        {
            invitation.getDynamicObject()->setProperty ("status", "revoked");
            return json (200, object ({ { "success", true },
                                        { "message", "Access revoked for " + invitation["email"].toString() + "." },
                                        { "invitations", invitations } }));
        }
    }
    return failure (404, "This invitation no longer exists.");
}

//==============================================================================
Reply Services::feed()
{
    // A version given in the options takes precedence over the catalog's, so a test can announce
    // another release without editing the catalog.
    const auto version = options.feedVersion.isNotEmpty() ? options.feedVersion
                                                          : catalog["tonebay_update"]["version"].toString();
    const auto image = "quillmarkMusic-Tonebay-" + version + "-macOS.dmg";
    // The digest is computed from the image's name, not from an image. It has the right form and
    // changes with the version, but a download would not match it.
    auto reply = json (200, object ({ { "version", version },
                                      { "url", "https://" + options.publicHost + "/assets/downloads/" + image },
                                      { "sha256", sha256 (image) },
                                      { "notarized", "accepted" },
                                      { "notes", catalog["tonebay_update"]["notes"] } }));
    // Keeps caches from holding the feed, so that the next check sees the current answer.
    reply.headers = { { "Cache-Control", "no-store" } };
    return reply;
}

// The app's own update feed: the published build, signed with the update key. A "version" fault
// names another version (with the matching archive address); "bad-signature" damages the archive's
// detached signature while the feed itself stays validly signed.
Reply Services::selfUpdateFeed (const Fault* fault)
{
    const auto kind = fault != nullptr ? fault->kind : std::string();
    // Only the version and the address made from it change; size, digests and archive signature
    // remain those of the published build.
    const auto version = kind == "version" ? fault->parameters["version"].toString() : selfUpdate["version"].toString();
    const auto platform = selfUpdate["platform"].toString();

    auto signature = selfUpdate["signature"].toString();
    if (kind == "bad-signature")
    {
        juce::MemoryBlock bytes;
        qmPlatform::decodeBase64Strict (signature, bytes);
        if (bytes.getSize() > 0)
            static_cast<unsigned char*> (bytes.getData())[0] ^= 0x01;
        signature = qmPlatform::encodeBase64 (bytes.getData(), bytes.getSize());
    }

    // The archive's signature, damaged or not, is part of the payload and must be settled before
    // this text is made, because the envelope below is signed over it.
    const auto payload = juce::JSON::toString (object ({
        { "kind", "tonebay-self-update-v1" },
        { "platform", platform },
        { "version", version },
        { "url", "https://" + options.publicHost + "/assets/downloads/quillmarkMusic-Tonebay-" + version + "-" + platform + ".zip" },
        { "size", selfUpdate["size"] },
        { "sha256", selfUpdate["sha256"] },
        { "signature", signature },
        { "identifier", selfUpdate["identifier"] },
        { "executable", selfUpdate["executable"] },
        { "executable_sha256", selfUpdate["executable_sha256"] },
    }), true);
    const auto envelope = qmDevSign::envelope (options.updateKey, juce::MemoryBlock (payload.toRawUTF8(), payload.getNumBytesAsUTF8()));
    // An empty envelope means that signing failed; it is reported instead of being sent as an
    // empty feed.
    if (envelope.isEmpty())
        return failure (500, "The update feed could not be signed.");

    auto reply = json (200, juce::JSON::parse (envelope));
    reply.headers = { { "Cache-Control", "no-store" } };
    return reply;
}

// The published archive; "tampered" changes one byte in its middle and keeps its length.
Reply Services::selfUpdateArchive (const Fault* fault)
{
    Reply reply;
    reply.contentType = "application/zip";
    reply.headers = { { "ETag", ("\"" + selfUpdate["sha256"].toString() + "\"").toStdString() }, { "Accept-Ranges", "bytes" } };
    reply.file = options.selfUpdate.getChildFile (selfUpdate["file"].toString());
    // Needed for a file answer: send() takes the number of bytes to read from here, not from the
    // file.
    reply.length = reply.file.getSize();

    if (fault != nullptr && fault->kind == "tampered")
    {
        juce::MemoryBlock bytes;
        if (! reply.file.loadFileAsData (bytes) || bytes.getSize() == 0)
            return failure (500, "The archive cannot be read.");
        // Of 1000 bytes the one at index 500 changes. Size and entity tag still match the
        // published archive, so only a check of the content can notice.
        static_cast<unsigned char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x01;
        // Clearing the file makes send() use the body; the length set above no longer counts then.
        reply.file = juce::File();
        reply.body.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    return reply;
}

Reply Services::page (const std::string& path)
{
    // The learning site's pages that the program shows: the book-access start page links to
    // every kind of address the program's navigation rule tells apart, and the course-updates
    // page reports its count to the program the way the site does.
    const auto support = qmSettings::learningSupportAddress();
    const juce::String startPage =
        "<main>\n<p class=\"note\">Your books and companion courses.</p>\n<ul>\n"
        "<li><a id=\"book\" href=\"book.html\">The Tamsin Zavuzu Recording Method</a></li>\n"
        "<li><a id=\"updates\" href=\"updates.html\">Course updates</a></li>\n"
        "<li><a id=\"book-window\" href=\"book.html\" target=\"_blank\">Open your book in a new window</a></li>\n"
        "<li><a id=\"courses\" href=\"/learn/\">All courses</a></li>\n"
        "<li><a id=\"shop\" href=\"/shop/\">Shop</a></li>\n"
        "<li><a id=\"shop-window\" href=\"/shop/\" target=\"_blank\">Shop in a new window</a></li>\n"
        "<li><a id=\"elsewhere\" href=\"https://www.example.org/\">Another site</a></li>\n"
        "<li><a id=\"support\" href=\"mailto:" + support + "\">Write to learning support</a></li>\n"
        "</ul>\n</main>";
    // The count stands in the attribute and in the event and has to agree with the number of list
    // entries. The event is sent only inside a JUCE web view, where window.__JUCE__ exists; an
    // ordinary browser just shows the list.
    const juce::String updatesPage =
        "<ul id=\"course-updates\" data-learning-update-count=\"2\"><li>New lesson: Gain staging</li>"
        "<li>Updated: Mixing drums</li></ul>\n"
        "<script>if (window.__JUCE__) window.__JUCE__.backend.emitEvent (\"learningUpdateCount\", { count: 2 });</script>";

    // Paths are compared exactly, so "/learn" without its slash is not found. Titles and bodies
    // are finished HTML, because html() does not escape them.
    struct Page { const char* path; const char* title; juce::String body; };
    const Page pages[] = {
        { "/learn/book-access/", "Books &amp; courses", startPage },
        { "/learn/book-access/index.html", "Books &amp; courses",
          "<p>Your books and companion courses.</p>\n<p><a id=\"book\" href=\"book.html\">Open your book</a></p>" },
        { "/learn/book-access/book.html", "The Tamsin Zavuzu Recording Method",
          "<p>Chapter 1: Listening before recording.</p>\n<p><a id=\"back\" href=\"index.html\">Back to your books</a></p>" },
        { "/learn/book-access/updates.html", "Course updates", updatesPage },
        { "/learn/sign-in.php", "Sign in", "<p>Sign in to open your books and courses.</p>" },
        { "/learn/", "Courses", "<p>Every course of the learning site.</p>" },
        { "/learn/enrollment.html", "Enrollment", "<p>Enroll in a companion course.</p>" },
        { "/learn/tamsin.html", "Tamsin Zavuzu", "<p>About the author.</p>" },
        { "/books/", "Books", "<p>Books from quillmarkMusic.</p>" },
        { "/books/tamsin-zavuzu-recording-method/", "The Tamsin Zavuzu Recording Method", "<p>The book.</p>" },
        { "/record/", "Record", "<p>Recording with qmStudio.</p>" },
        { "/shop/", "Shop", "<p>The quillmarkMusic shop.</p>" },
        { "/my-subscription/", "My subscription", "<p>Manage your subscriptions.</p>" },
    };
    for (const auto& p : pages)
        if (path == p.path)
            return html (200, p.title, p.body);
    return html (404, "Page not found", "<p>There is no page at this address.</p>");
}

//==============================================================================
void Services::send (const Reply& reply, const Fault* fault, bool rangeAsked, httplib::Response& response)
{
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header (name.c_str(), value);

    const auto kind = fault != nullptr ? fault->kind : std::string();
    const bool fromFile = reply.file != juce::File();
    // Ordinary answers from memory are handed over whole. Files, and bodies that have to be cut
    // off or slowed down, go through the provider below.
    if (kind != "drop" && kind != "trickle" && ! fromFile)
        return response.set_content (reply.body, reply.contentType.c_str());

    // Holds all that the provider needs. The server library calls the provider after send() has
    // returned, when the Reply is gone, so this is kept alive by a shared pointer captured in the
    // provider.
    struct Source
    {
        std::string body;
        juce::File file;
        juce::int64 offset = 0, length = 0, trailing = 0;

        juce::int64 size() const { return file != juce::File() ? length + trailing : (juce::int64) body.size(); }

        // Up to `count` bytes from `position` of the answer's body.
        std::string read (juce::int64 position, juce::int64 count) const
        {
            count = std::min (count, size() - position);
            if (file == juce::File())
                return body.substr ((size_t) position, (size_t) count);

            std::string bytes;
            // The part of the piece that lies within the file's share; the rest is filled with Z.
            // With length 1000 and trailing 5, reading 100 bytes at position 990 gives 10 from the
            // file and 5 fillers.
            const auto fromFile = std::min (count, std::max<juce::int64> (0, length - position));
            if (fromFile > 0)
            {
                // Opened anew for each piece, so no file stays open while a slow client reads. A
                // failed or short read returns an empty string, which ends the answer in `next`.
                juce::FileInputStream in (file);
                bytes.resize ((size_t) fromFile);
                if (! in.openedOk() || ! in.setPosition (offset + position)
                    || in.read (bytes.data(), (int) fromFile) != (int) fromFile)
                    return {};
            }
            bytes.append ((size_t) (count - fromFile), 'Z');
            return bytes;
        }
    };

    auto source = std::make_shared<Source>();
    source->body = reply.body;
    source->file = reply.file;
    source->offset = reply.offset;
    source->length = reply.length;
    source->trailing = reply.trailing;

    // Unlike its namesake in route(), this one may be called without a fault and then gives the
    // fallback.
    const auto parameter = [fault] (const char* name, juce::int64 fallback)
    {
        return fault != nullptr && fault->parameters.hasProperty (name) ? (juce::int64) fault->parameters[name] : fallback;
    };
    const auto total = source->size();
    // A dropped answer ends halfway unless the fault names a byte count: 500 of 1000. A count of
    // the total or more cuts nothing off.
    const auto stopAt = kind == "drop" ? std::min (total, parameter ("after", total / 2)) : total;
    // At least one byte, since a chunk of 0 would give an empty piece, which `next` takes for a
    // failed read.
    const auto chunk = std::max<juce::int64> (1, kind == "trickle" ? parameter ("chunk", 1024) : 65536);
    const auto pauseMs = kind == "trickle" ? parameter ("delay_ms", 50) : 0;

    // Writes the next piece; false ends the answer early and closes the connection.
    auto next = [source, total, stopAt, chunk, pauseMs] (size_t position, httplib::DataSink& sink)
    {
        // At the true end this returns true. Where a dropped answer stops short of the total it
        // returns false, so the client has been promised more bytes than it receives.
        if ((juce::int64) position >= stopAt)
            return (juce::int64) position >= total;
        // The piece is also limited by the stopping point, so a dropped answer breaks off at
        // exactly that byte and not at the end of a chunk.
        const auto piece = source->read ((juce::int64) position, std::min (chunk, stopAt - (juce::int64) position));
        if (piece.empty() || ! sink.write (piece.data(), piece.size()))
            return false;
        if (pauseMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
        return true;
    };

    // The server library slices answers itself whenever a range was asked for; a chunked answer
    // it leaves alone, so those carry exactly what the services decided.
    if (rangeAsked)
    {
        response.set_chunked_content_provider (reply.contentType, [next, total] (size_t position, httplib::DataSink& sink)
        {
            // A chunked answer has no announced length, so the library goes on asking until done()
            // is called. The end is therefore tested here, before `next`.
            if ((juce::int64) position >= total)
            {
                sink.done();
                return true;
            }
            return next (position, sink);
        });
        return;
    }
    // Here the total is announced as the content length, and the library stops asking once that
    // many bytes are written.
    response.set_content_provider ((size_t) total, reply.contentType,
                                   [next] (size_t position, size_t, httplib::DataSink& sink) { return next (position, sink); });
}
} // namespace qmStandIn

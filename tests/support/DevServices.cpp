/*
 * Runs a local service program as a child process for a test and talks to it over HTTPS on the
 * loopback address. start() makes a private temporary folder, launches the program and learns its
 * port from a file there; that port then goes into the addresses, environment entries and
 * requests. The request log lives in the same folder, so it can still be read after stop(), until
 * the destructor deletes the folder. Fault switches and sign-in calls are requests to the running
 * program and need a successful start() first.
 */
#include "DevServices.h"
#include "TestPaths.h"

#include <qmBuildSettings.h>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace
{
// Generous for a loaded machine; the services normally listen within a few milliseconds.
constexpr int startLimitMs = 60000;
// How long stop() waits after SIGTERM before it sends SIGKILL.
constexpr int stopLimitMs = 5000;
} // namespace

DevServices::DevServices() = default;

DevServices::~DevServices()
{
    // The child has to end before its folder is deleted, since its log is in there.
    stop();
    if (folder.isDirectory())
        folder.deleteRecursively();
}

juce::File DevServices::program()
{
    return juce::File (qmTestPaths::binaryDir).getChildFile ("tools/devservices/qm-devservices");
}

juce::File DevServices::authority()
{
    return juce::File (qmBuild::devServiceAuthority);
}

bool DevServices::start (const Options& options)
{
    // mkdtemp, because tests run in parallel processes: two that probe for a free name at once
    // could both take the same one, and share a port file.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tonebay-services-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
    // folder's name.
    if (::mkdtemp (pattern.data()) == nullptr)
        return false;
    folder = juce::File (pattern);

    const auto portFile = folder.getChildFile ("port");
    juce::StringArray command { program().getFullPathName(),
                                "--port", "0",
                                "--port-file", portFile.getFullPathName(),
                                "--log", folder.getChildFile ("requests.jsonl").getFullPathName(),
                                "--token", juce::String ("demo=") + staffToken,
                                "--token", juce::String ("customer=") + customerToken,
                                "--exit-with-parent" };
    // The default of -1 leaves the option out, while 0 is still passed on.
    if (options.autoConfirmMs >= 0)
        command.addArray ({ "--auto-confirm-ms", juce::String (options.autoConfirmMs) });
    command.addArray (options.extraArguments);

    if (! process.start (command))
        return false;

    // Polls every 10 ms and gives up early if the child exits. After a timeout the child is still
    // running, and stop(), which the destructor also calls, ends it.
    for (int waited = 0; waited < startLimitMs && process.isRunning(); waited += 10)
    {
        if (portFile.existsAsFile())
        {
            // Empty or non-numeric text reads as 0, which counts as a failed start.
            port = portFile.loadFileAsString().trim().getIntValue();
            return port > 0;
        }
        juce::Thread::sleep (10);
    }
    return false;
}

void DevServices::stop()
{
    if (! process.isRunning())
        return;
    process.signal (SIGTERM);
    for (int waited = 0; waited < stopLimitMs && process.isRunning(); waited += 10)
        juce::Thread::sleep (10);
    // By now the child has ended or used up its 5 seconds. SIGKILL can't be caught or ignored,
    // hence the wait below without a limit.
    process.signal (SIGKILL);
    while (process.isRunning())
        juce::Thread::sleep (10);
}

juce::String DevServices::host() const { return "127.0.0.1:" + juce::String (port); }

juce::String DevServices::address (const juce::String& pathAndQuery) const { return "https://" + host() + pathAndQuery; }

void DevServices::useForThisProcess() const
{
    // Call this after start(), as the port is 0 until then. The final 1 makes setenv replace
    // values that are already set.
    for (const auto& [name, value] : environment())
        ::setenv (name.c_str(), value.c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> DevServices::environment() const
{
    const auto h = host().toStdString();
    return { { "TONEBAY_WEB_SERVICE_HOST", h }, { "TONEBAY_SITE_HOST", h }, { "TONEBAY_SUBSCRIPTION_SITE_HOST", h } };
}

juce::Array<juce::var> DevServices::requests() const
{
    juce::Array<juce::var> list;
    // The log holds one JSON value per line and is read afresh on each call, so the result is a
    // snapshot; a missing log gives an empty list.
    for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("requests.jsonl").loadFileAsString()))
        if (line.isNotEmpty())
            list.add (juce::JSON::parse (line));
    return list;
}

juce::Array<juce::var> DevServices::requestsTo (const juce::String& path) const
{
    juce::Array<juce::var> found;
    for (const auto& r : requests())
        if (r["path"].toString() == path)
            found.add (r);
    return found;
}

// The result keeps the order of the request's headers, not that of the names. A request without a
// header array gives an empty list.
juce::StringArray DevServices::headerLines (const juce::var& loggedRequest, const juce::StringArray& names)
{
    juce::StringArray lines;
    if (const auto* headers = loggedRequest["headers"].getArray())
        for (const auto& header : *headers)
            if (names.contains (header.toString().upToFirstOccurrenceOf (":", false, false), true))
                lines.add (header.toString());
    return lines;
}

bool DevServices::post (const juce::String& path, const juce::var& body)
{
    httplib::SSLClient client ("127.0.0.1", port);
    client.set_ca_cert_path (authority().getFullPathName().toRawUTF8());
    client.enable_server_certificate_verification (true);
    const auto result = client.Post (path.toRawUTF8(), juce::JSON::toString (body, true).toStdString(), "application/json");
    // The result is empty when no answer arrived, so it is tested before its status is read.
    return result && result->status == 200;
}

bool DevServices::fault (const juce::String& path, const juce::String& kind, const juce::var& parameters, int times)
{
    auto body = std::make_unique<juce::DynamicObject>();
    // The parameters are copied, which leaves the caller's object unchanged. Path, fault and times
    // are set afterwards and so win over parameters of the same name.
    if (auto* given = parameters.getDynamicObject())
        for (const auto& p : given->getProperties())
            body->setProperty (p.name, p.value);
    body->setProperty ("path", path);
    body->setProperty ("fault", kind);
    body->setProperty ("times", times);
    // The var takes over the released object and frees it through its reference count.
    return post ("/devservices/faults", juce::var (body.release()));
}

bool DevServices::resetFaults()
{
    return post ("/devservices/reset", juce::var (new juce::DynamicObject()));
}

bool DevServices::expireSignIns()
{
    return post ("/devservices/expire-sign-ins", juce::var (new juce::DynamicObject()));
}

bool DevServices::confirmSignIn (const juce::String& verificationUrl, const juce::String& account)
{
    const auto prefix = address ({});
    if (! verificationUrl.startsWith (prefix))
        return false;
    auto target = verificationUrl.substring (prefix.length());
    // The account is added with "&" and unescaped, so the link must already have a query:
    // "/x?code=1" becomes "/x?code=1&account=demo".
    if (account.isNotEmpty())
        target << "&account=" << account;

    httplib::SSLClient client ("127.0.0.1", port);
    client.set_ca_cert_path (authority().getFullPathName().toRawUTF8());
    client.enable_server_certificate_verification (true);
    const auto result = client.Get (target.toRawUTF8());
    return result && result->status == 200;
}

int closedLoopbackPort()
{
    // Bind a free port and give it back: nothing listens there afterwards.
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves the port at 0, which makes bind choose a free one; getsockname then
    // reads it back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    // Stays 0 when the socket, bind or getsockname call fails, so callers can tell failure from a
    // real port.
    int port = 0;
    if (s >= 0 && ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    if (s >= 0)
        ::close (s);
    return port;
}

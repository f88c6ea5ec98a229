// qm-devservices: the stand-in maker services of development builds, over HTTPS on loopback.
//
//   qm-devservices [--port N] [--port-file FILE] [--log FILE] [--token ACCOUNT=TOKEN]...
//                  [--auto-confirm-ms N] [--feed-version VERSION] [--exit-with-parent]
//                  [--catalog FILE] [--packages FOLDER] [--certificate FILE] [--key FILE]
//                  [--delivery-key FILE] [--self-update FOLDER] [--update-key FILE]
//
// --port 0 picks a free port; --port-file receives the port once the server listens. Sign-ins
// are confirmed by opening the address printed when one starts, or by themselves after
// --auto-confirm-ms. --token lets a fixed session token stand for an account of the catalog.
// --self-update names the folder of the app's own update (qm-devupdate), whose feed is signed with
// --update-key. The other paths default to the files of this build folder. SIGINT or SIGTERM stop it.

#include "DevServicesPaths.h"
#include "StandIn.h"

#include <DevSigner.h>
#include <qmBuildSettings.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
int usage (const char* problem)
{
    std::fprintf (stderr, "qm-devservices: %s\n"
                          "usage: qm-devservices [--port N] [--port-file FILE] [--log FILE] [--token ACCOUNT=TOKEN]...\n"
                          "                      [--auto-confirm-ms N] [--feed-version VERSION] [--exit-with-parent]\n"
                          "                      [--catalog FILE] [--packages FOLDER] [--certificate FILE] [--key FILE]\n"
                          "                      [--delivery-key FILE] [--self-update FOLDER] [--update-key FILE]\n",
                  problem);
    return 2;
}

bool writePortFile (const juce::File& file, int port)
{
    const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
    return temporary.replaceWithText (juce::String (port) + "\n", false, false, "\n") && temporary.getSize() > 0
        && temporary.moveFileTo (file);
}
} // namespace

int main (int argc, char* argv[])
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    qmStandIn::Options options;
    options.catalog = juce::File (QM_DEVSERVICES_CATALOG);
    options.packages = juce::File (QM_DEVSERVICES_PACKAGES);
    options.deliveryKey = qmDevSign::deliveryKey();
    options.selfUpdate = juce::File (QM_DEVSERVICES_SELF_UPDATE);
    options.updateKey = juce::File (QM_DEVSERVICES_UPDATE_KEY);
    juce::File certificate (QM_DEVSERVICES_CERTIFICATE);
    juce::File key (QM_DEVSERVICES_KEY);
    juce::File portFile;
    int port = qmBuild::devServicePort;
    bool exitWithParent = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (juce::CharPointer_UTF8 (argv[i]));
        if (option == "--exit-with-parent")
        {
            exitWithParent = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage ("an option lacks its value");
        const juce::String value (juce::CharPointer_UTF8 (argv[++i]));

        if (option == "--port" && value.containsOnly ("0123456789") && value.getIntValue() <= 65535)
            port = value.getIntValue();
        else if (option == "--port-file")       portFile = here.getChildFile (value);
        else if (option == "--log")             options.log = here.getChildFile (value);
        else if (option == "--auto-confirm-ms" && value.containsOnly ("0123456789"))
            options.autoConfirmMs = value.getIntValue();
        else if (option == "--feed-version")    options.feedVersion = value;
        else if (option == "--catalog")         options.catalog = here.getChildFile (value);
        else if (option == "--packages")        options.packages = here.getChildFile (value);
        else if (option == "--certificate")     certificate = here.getChildFile (value);
        else if (option == "--key")             key = here.getChildFile (value);
        else if (option == "--delivery-key")    options.deliveryKey = here.getChildFile (value);
        else if (option == "--self-update")     options.selfUpdate = here.getChildFile (value);
        else if (option == "--update-key")      options.updateKey = here.getChildFile (value);
        else if (option == "--token" && value.containsChar ('='))
            options.tokens[value.fromFirstOccurrenceOf ("=", false, false)] = value.upToFirstOccurrenceOf ("=", false, false);
        else
            return usage (("cannot use " + option + " " + value).toRawUTF8());
    }

    // Signals are taken by one thread of their own, so that the server can be stopped cleanly.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    httplib::SSLServer server (certificate.getFullPathName().toRawUTF8(), key.getFullPathName().toRawUTF8());
    if (! server.is_valid())
        return std::fprintf (stderr, "qm-devservices: cannot use the certificate %s\n",
                             certificate.getFullPathName().toRawUTF8()), 1;

    // Exclusive use of the port: a second stand-in on the same port must fail, not share it.
    // No Nagle delay: answers go out in several small writes (accepted sockets inherit this).
    server.set_socket_options ([] (int socket)
    {
        int yes = 1;
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        ::setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
    });
    server.set_payload_max_length (1024 * 1024);

    const int bound = port == 0 ? server.bind_to_any_port ("127.0.0.1")
                                : (server.bind_to_port ("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return std::fprintf (stderr, "qm-devservices: cannot listen on 127.0.0.1:%d\n", port), 1;

    options.publicHost = "127.0.0.1:" + juce::String (bound);
    qmStandIn::Services services;
    juce::String error;
    if (! services.load (options, error))
        return std::fprintf (stderr, "qm-devservices: %s\n", error.toRawUTF8()), 1;

    const auto handler = [&services] (const httplib::Request& request, httplib::Response& response)
    {
        services.handle (request, response);
    };
    server.Get (".*", handler);
    server.Post (".*", handler);

    std::thread signalWaiter ([&server, &services, stopSignals]
    {
        int received = 0;
        sigwait (&stopSignals, &received);
        services.stop();
        server.stop();
    });

    std::atomic<bool> listening { true };
    std::thread parentWatch ([&server, &services, &listening, exitWithParent, parent = ::getppid()]
    {
        while (listening && (! exitWithParent || ::getppid() == parent))
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        if (listening)
        {
            services.stop();
            server.stop();
        }
    });

    const auto finish = [&] (int exitCode)
    {
        listening = false;
        pthread_kill (signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
        parentWatch.join();
        return exitCode;
    };

    if (portFile != juce::File() && ! writePortFile (portFile, bound))
    {
        std::fprintf (stderr, "qm-devservices: cannot write %s\n", portFile.getFullPathName().toRawUTF8());
        return finish (1);
    }

    std::printf ("Stand-in services on https://%s (authority: %s)\n", options.publicHost.toRawUTF8(),
                 qmBuild::devServiceAuthority);
    std::fflush (stdout);

    server.listen_after_bind();
    return finish (0);
}

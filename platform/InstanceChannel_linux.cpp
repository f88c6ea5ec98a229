/*
 * Lets one process per user hold a lock file while later launches pass it their message over a
 * Unix socket. claim() either wins the lock and starts a thread in run(), or connects to the
 * holder, sends its message and waits for a one-byte answer that tells it to finish or to wait for
 * the lock. Lock and socket are reached through the open descriptor of one private folder. The
 * receiver, the waiting messages and the refusing flag are shared with run() under one mutex.
 */
#include "InstanceChannel.h"

#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    const char* const lockName = "instance.lock";
    const char* const socketName = "instance.sock";
    constexpr size_t largestMessage = 65536;  // a command line, with room to spare
    constexpr int peerTimeoutMs = 2000;       // a peer that stalls longer is dropped
    constexpr int handOverAttempts = 150;     // 20 ms apart: the new instance may still be starting

    bool samePeerUser (int socket)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return ::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.uid == ::geteuid();
    }

    // Socket addresses are short; reach the socket through the folder's descriptor.
    bool socketAddress (int folderFd, sockaddr_un& address)
    {
        address = {};
        address.sun_family = AF_UNIX;
        // Gives a path such as /proc/self/fd/7/instance.sock, 29 bytes, however long the folder's
        // own path is. It holds only while folderFd is open in this process.
        const auto path = "/proc/self/fd/" + juce::String (folderFd) + "/" + socketName;
        if ((size_t) path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
            return false;
        path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        return true;
    }

    // Opens the private folder: created 0700 when missing, never through a link, ours alone.
    UniqueFd openPrivateFolder (const juce::File& folder)
    {
        // The result of mkdir is not looked at, since the folder may exist already; the open and
        // the checks after it decide.
        folder.getParentDirectory().createDirectory();
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);

        UniqueFd fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // Owner and mode are checked on the open descriptor, so they belong to the very folder
        // used afterwards. An existing folder with mode 0755 (0755 & 077 is 055) is narrowed to
        // 0700.
        if (fd.get() < 0 || ::fstat (fd.get(), &info) != 0 || info.st_uid != ::geteuid())
            return UniqueFd();
        if ((info.st_mode & 077) != 0 && ::fchmod (fd.get(), 0700) != 0)
            return UniqueFd();
        return fd;
    }

    bool waitFor (int fd, short events)
    {
        // A time-out, an error and an interrupting signal all give false, and the callers then
        // give up on the peer.
        pollfd p { fd, events, 0 };
        return ::poll (&p, 1, peerTimeoutMs) == 1 && (p.revents & events) != 0;
    }

    // The running instance's answer: '1' it has the message, '0' it is ending.
    enum class Answer { none, taken, ending };

    // Sends the message and waits for the running instance to answer.
    Answer sendToRunning (int folderFd, const std::string& message)
    {
        sockaddr_un address;
        if (! socketAddress (folderFd, address))
            return Answer::none;

        // Not blocking: a connection to an instance that takes none (a stopped process) would
        // wait without end once its queue is full; it fails at once then, and is tried again.
        UniqueFd socket (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.get() < 0 || ::connect (socket.get(), reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            return Answer::none;
        if (! samePeerUser (socket.get()))
            return Answer::none;

        size_t sent = 0;
        // send() may take only part of the message. Shutting down the sending side afterwards
        // marks the end, without which run() discards what it received.
        while (sent < message.size())
        {
            if (! waitFor (socket.get(), POLLOUT))
                return Answer::none;
            const auto n = ::send (socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return Answer::none;
            sent += (size_t) n;
        }
        ::shutdown (socket.get(), SHUT_WR);

        char ack = 0;
        // A connection closed without an answer, 2 s of silence or any other byte counts as none,
        // and claim() tries again.
        if (! waitFor (socket.get(), POLLIN) || ::recv (socket.get(), &ack, 1, 0) != 1)
            return Answer::none;
        return ack == '1' ? Answer::taken : ack == '0' ? Answer::ending : Answer::none;
    }

    // Takes the lock once its holder has let it go, polling: flock has no timeout of its own.
    bool lockOnceFree (int lockFd, int limitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
        for (;;)
        {
            // Tried before the time is checked, so a limit of 0 still makes one attempt.
            if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
} // namespace

struct InstanceChannel::Impl
{
    // The lock lasts as long as its descriptor stays open, and the kernel drops it when the
    // process dies, so a crash leaves no stale lock behind.
    UniqueFd folder, lock, listener;
    // A pipe: the destructor writes to wake[1] to end the poll in run(), which watches wake[0].
    int wake[2] { -1, -1 };
    juce::String prefix;
    std::thread thread;
    // Guards receiver, pending and refusing; it is not held while a receiver runs.
    std::mutex mutex;
    std::function<bool (const juce::String&)> receiver;
    juce::StringArray pending;
    bool refusing = false;

    ~Impl()
    {
        for (int fd : wake)
            if (fd >= 0)
                ::close (fd);
    }
};

InstanceChannel::InstanceChannel() : impl (std::make_unique<Impl>()) {}

juce::File InstanceChannel::defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/Caches/quillmark/Tonebay");
}

std::unique_ptr<InstanceChannel> InstanceChannel::claim (const juce::File& folderPath, const juce::String& appName,
                                                         const juce::String& message, Claim& result, int endingWaitMs)
{
    result = Claim::unavailable;

    UniqueFd folder = openPrivateFolder (folderPath);
    if (folder.get() < 0)
        return {};

    // The lock file is left in place on exit. If it were deleted, one process could hold a lock on
    // the old file while another locks a new one.
    UniqueFd lock (::openat (folder.get(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return {};

    // run() accepts only text with this same prefix and strips it: for the name App, App/song.wav
    // arrives as song.wav.
    const std::string wire = (appName + "/" + message).toStdString();

    for (int attempt = 0;; ++attempt)
    {
        // Tried again in each round, so this launch takes over if the holder exits meanwhile. The
        // 150 pauses of 20 ms add up to 3 s, plus the time of the exchanges.
        if (::flock (lock.get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {};
        const auto answer = sendToRunning (folder.get(), wire);
        if (answer == Answer::taken)
        {
            result = Claim::handedOver;
            return {};
        }
        // An ending instance would drop the message: this launch opens its own window once the
        // other process has gone.
        if (answer == Answer::ending)
        {
            if (lockOnceFree (lock.get(), endingWaitMs))
                break;
            result = Claim::busy;
            return {};
        }
        // The running instance may not be listening yet, or may be ending.
        if (attempt >= handOverAttempts)
        {
            result = Claim::busy;
            return {};
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    std::unique_ptr<InstanceChannel> channel (new InstanceChannel());
    auto& impl = *channel->impl;
    impl.prefix = appName + "/";
    // Holding the lock is enough to be primary: if the socket cannot be set up, the channel is
    // still returned, without a thread. An old socket file is removed first because bind() fails
    // on an existing path, and with the lock held it can only be a leftover.
    result = Claim::primary;

    ::unlinkat (folder.get(), socketName, 0);
    sockaddr_un address;
    UniqueFd listener (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() >= 0 && socketAddress (folder.get(), address)
        && ::bind (listener.get(), reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::listen (listener.get(), 8) == 0
        && ::pipe2 (impl.wake, O_CLOEXEC) == 0)
    {
        // Moved into place before the thread starts, because run() polls it at once.
        impl.listener = std::move (listener);
        impl.thread = std::thread ([c = channel.get()] { c->run(); });
    }

    impl.folder = std::move (folder);
    impl.lock = std::move (lock);
    return channel;
}

InstanceChannel::~InstanceChannel()
{
    // The join waits for a message that is being handled, so the channel must not be destroyed
    // from inside its own receiver.
    if (impl->thread.joinable())
    {
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write (impl->wake[1], &stop, 1);
        impl->thread.join();
    }
    // Done while the lock is still held; afterwards a successor might already have bound its own
    // socket at this path.
    if (impl->listener.get() >= 0)
        ::unlinkat (impl->folder.get(), socketName, 0);
}

void InstanceChannel::setReceiver (std::function<bool (const juce::String&)> receiver)
{
    juce::StringArray waiting;
    {
        // Both changes happen under one lock, so a message arriving now either is among those
        // taken here or finds the new receiver.
        std::lock_guard<std::mutex> guard (impl->mutex);
        impl->receiver = receiver;
        waiting.swapWith (impl->pending);
    }
    // Runs on the calling thread with the mutex released, so the receiver may itself call
    // refuseLaunches(). The results are not needed: these launches were already answered with '1'.
    if (receiver)
        for (const auto& message : waiting)
            receiver (message);
}

void InstanceChannel::refuseLaunches()
{
    // run() reads the flag and the receiver under the same mutex and so sees both changes or
    // neither. A receiver it copied earlier may still be running when this returns.
    std::lock_guard<std::mutex> guard (impl->mutex);
    impl->refusing = true;
    impl->receiver = {};
    impl->pending.clear();
}

void InstanceChannel::run()
{
    for (;;)
    {
        pollfd fds[2] { { impl->listener.get(), POLLIN, 0 }, { impl->wake[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        UniqueFd peer (::accept4 (impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0 || ! samePeerUser (peer.get()))
            continue;

        std::string received;
        char buffer[4096];
        bool complete = false;
        // The end must be seen, so a message of exactly 65536 bytes takes one more recv(), which
        // returns 0. Longer input stops the loop at 69632 bytes at most and is dropped without an
        // answer.
        while (received.size() <= largestMessage && waitFor (peer.get(), POLLIN))
        {
            const auto n = ::recv (peer.get(), buffer, sizeof (buffer), 0);
            if (n == 0) { complete = true; break; }
            if (n < 0) break;
            received.append (buffer, (size_t) n);
        }

        const auto text = juce::String::fromUTF8 (received.data(), (int) received.size());
        if (! complete || received.size() > largestMessage || ! text.startsWith (impl->prefix))
            continue;

        const auto commandLine = text.substring (impl->prefix.length());
        std::function<bool (const juce::String&)> receiver;
        bool refusing = false;
        {
            // The receiver is copied so that it can be called after the mutex is released.
            std::lock_guard<std::mutex> guard (impl->mutex);
            refusing = impl->refusing;
            receiver = impl->receiver;
            if (! receiver && ! refusing)
                impl->pending.add (commandLine);
        }
        // Answered once the receiver has decided: a launch told "taken" by an instance that then
        // drops the message would end without a window.
        const bool taken = ! refusing && (! receiver || receiver (commandLine));
        // With no receiver set yet the message is already in pending and counts as taken. A '0'
        // sends the launch to wait for the lock.
        const char ack = taken ? '1' : '0';
        ::send (peer.get(), &ack, 1, MSG_NOSIGNAL);
    }
}
} // namespace qmPlatform

/*
 * Carries out HTTPS requests with libcurl and hands each answer back as a stream. open() refuses
 * unsuitable requests, then start() configures one transfer and drives it until the final header
 * fields are in; after that the body advances only when read() finds its buffer empty. libcurl
 * calls onHeader and onBody from inside these calls, on the caller's thread, so the buffer and
 * flags they share with read() need no lock. A block that finds the buffer full pauses the
 * transfer until the reader has drained it.
 */
#include "HttpTransport.h"

#include <qmBuildSettings.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace qmPlatform
{
namespace
{
    // Below this speed, for as long as the connection time-out, a transfer counts as stalled
    // (the rule the toolkit's own HTTP streams apply).
    constexpr long stallBytesPerSecond = 100;

    // Body bytes held for the reader before the transfer is paused: enough for one 256 KiB
    // read of the package download, while a slow reader never makes the buffer grow further.
    constexpr size_t holdLimit = 256 * 1024;

    // How often a waiting transfer looks at its cancel predicate.
    constexpr int cancelPollMs = 100;

    struct FreeEasy  { void operator() (CURL* c) const { curl_easy_cleanup (c); } };
    struct FreeMulti { void operator() (CURLM* m) const { curl_multi_cleanup (m); } };
    struct FreeList  { void operator() (curl_slist* l) const { curl_slist_free_all (l); } };

    void initialiseCurlOnce()
    {
        // Global set-up has to be finished before the first handle is made; call_once makes
        // threads that arrive together wait for it.
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    bool holdsLineBreak (const juce::String& text)
    {
        return text.containsAnyOf ("\r\n") || text.containsChar (0);
    }

    // One transfer with its own easy and multi handle. libcurl keeps this object's address for the
    // callbacks, so the object must stay in place until the transfer is over.
    class CurlResponse final : public HttpResponse
    {
    public:
        explicit CurlResponse (const HttpRequest& r) : cancel (r.cancel) {}

        ~CurlResponse() override
        {
            // The easy handle has to leave the multi handle before either is freed. Removing it
            // again after end() has done so does no harm.
            if (multi != nullptr && easy != nullptr)
                curl_multi_remove_handle (multi.get(), easy.get());
        }

        // Configures the transfer and runs it until the header fields are in.
        bool start (const HttpRequest& request)
        {
            initialiseCurlOnce();
            easy.reset (curl_easy_init());
            multi.reset (curl_multi_init());
            if (easy == nullptr || multi == nullptr)
                return false;

            for (const auto& line : request.headers)
                if (! appendHeader (line.toRawUTF8()))
                    return false;
            // A large POST body would otherwise wait a second for "100 Continue".
            if (! appendHeader ("Expect:"))
                return false;

            // Rounded up to whole seconds and at least 1, because 0 would switch the stall check
            // off: 1500 ms gives 2, 0 gives 1.
            const auto timeoutSeconds = (long) std::max (1, (request.connectTimeoutMs + 999) / 1000);
            auto* e = easy.get();
            // The chain stops at the first option libcurl refuses, and the transfer is then not
            // started, so it cannot run without its certificate checks or its limits. NOSIGNAL
            // keeps libcurl from using signals, since requests may come from any thread.
            bool ok = curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8()) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_HTTPHEADER, requestHeaders.get()) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_HEADERDATA, this) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &CurlResponse::onBody) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_WRITEDATA, this) == CURLE_OK;

            // Development builds talk to the stand-in services, whose certificate comes from an
            // authority of the build folder; release builds trust the system's store alone.
            if (ok && *qmBuild::devServiceAuthority != 0)
                ok = curl_easy_setopt (e, CURLOPT_CAINFO, qmBuild::devServiceAuthority) == CURLE_OK
                  && curl_easy_setopt (e, CURLOPT_CAPATH, nullptr) == CURLE_OK;

            if (ok && request.method == "POST")
            {
                // libcurl does not copy POSTFIELDS, so the bytes live in a member for as long as
                // the transfer. The explicit size lets the body contain NUL bytes.
                postData.assign (static_cast<const char*> (request.body.getData()), request.body.getSize());
                ok = curl_easy_setopt (e, CURLOPT_POST, 1L) == CURLE_OK
                  && curl_easy_setopt (e, CURLOPT_POSTFIELDS, postData.data()) == CURLE_OK
                  && curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postData.size()) == CURLE_OK;
            }
            else if (ok)
            {
                ok = request.method == "GET" && curl_easy_setopt (e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
            }

            if (! ok || curl_multi_add_handle (multi.get(), e) != CURLM_OK)
                return false;

            // Body bytes can arrive in the same round as the header fields and then wait in held.
            // A transfer that breaks off after its header fields still counts as an answer; read()
            // reports the break.
            while (! headersDone && ! finished)
                pump();
            return headersDone;
        }

        int status() const override { return (int) statusCode; }
        const juce::StringPairArray& headers() const override { return responseHeaders; }

        int read (void* buffer, int size) override
        {
            if (size <= 0)
                return 0;

            // Bytes already received are handed out before the end or a failure is reported, so -1
            // can follow successful reads. While bytes are held no round runs and the cancel
            // predicate is not asked.
            while (held.size() == heldStart)
            {
                if (finished)
                    return failed ? -1 : 0;

                if (paused)
                {
                    // Cleared before the call, because curl_easy_pause may deliver the kept block
                    // at once through onBody, which can set paused again.
                    paused = false;
                    curl_easy_pause (easy.get(), CURLPAUSE_CONT);
                    continue;
                }
                pump();
            }

            // With 250 bytes held, reads of 100 return 100, 100 and 50; only then is the buffer
            // emptied, which saves moving the rest forward after each read.
            const auto count = std::min ((size_t) size, held.size() - heldStart);
            std::memcpy (buffer, held.data() + heldStart, count);
            heldStart += count;
            if (heldStart == held.size())
            {
                held.clear();
                heldStart = 0;
            }
            return (int) count;
        }

        bool exhausted() const override { return finished && held.size() == heldStart; }

    private:
        bool appendHeader (const char* line)
        {
            // The list takes a copy of the text. On failure the existing list is unchanged and
            // still owned here. Only the first append yields a new head; resetting to the same
            // head would free the list in use.
            auto* head = curl_slist_append (requestHeaders.get(), line);
            if (head == nullptr)
                return false;
            if (head != requestHeaders.get())
            {
                requestHeaders.release();
                requestHeaders.reset (head);
            }
            return true;
        }

        // One round of the transfer: lets libcurl work, then waits a little for the socket.
        void pump()
        {
            if (cancel != nullptr && cancel())
                return end (true);

            int running = 0;
            if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
                return end (true);

            int left = 0;
            // The message belongs to libcurl and is no longer valid once the handle is removed, so
            // its result is read before end() runs.
            while (auto* message = curl_multi_info_read (multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                    return end (message->data.result != CURLE_OK);

            // The wait ends early when the socket is ready. A paused transfer has nothing to wait
            // for until the reader drains the buffer.
            if (! finished && ! paused)
                curl_multi_poll (multi.get(), nullptr, 0, cancelPollMs, nullptr);
        }

        void end (bool withFailure)
        {
            finished = true;
            failed = withFailure;
            curl_multi_remove_handle (multi.get(), easy.get());
        }

        static size_t onHeader (char* data, size_t size, size_t count, void* self)
        {
            // Returning fewer bytes than were given would abort the transfer, so a line that
            // header() skips still counts as consumed.
            static_cast<CurlResponse*> (self)->header (data, size * count);
            return size * count;
        }

        void header (const char* data, size_t size)
        {
            if (! juce::CharPointer_UTF8::isValidString (data, (int) size))
                return;
            const auto line = juce::String::fromUTF8 (data, (int) size).trimEnd();

            if (line.startsWith ("HTTP/"))
            {
                // A new answer begins (after an interim "100 Continue" or a proxy's tunnel).
                responseHeaders.clear();
                return;
            }

            if (line.isEmpty())
            {
                // The status code of a proxy's tunnel answer is kept apart, so it reads 0 here.
                curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &statusCode);
                // A 100 keeps start() waiting for the next answer; 200, 301 and 404 all end the
                // wait.
                headersDone = statusCode >= 200;
                return;
            }

            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            if (name.isEmpty())
                return;
            responseHeaders.set (name, responseHeaders.containsKey (name)
                                           ? responseHeaders.getValue (name, {}) + "," + value
                                           : value);
        }

        static size_t onBody (char* data, size_t size, size_t count, void* self)
        {
            auto& response = *static_cast<CurlResponse*> (self);
            // The refused block is not stored: libcurl keeps it and delivers it again once
            // unpaused. The check comes before the append, so held can pass the limit by up to one
            // block.
            if (response.held.size() - response.heldStart >= holdLimit)
            {
                response.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            response.held.append (data, size * count);
            return size * count;
        }

        // A copy, since the caller's request may be gone while the body is still being read.
        std::function<bool()> cancel;
        std::unique_ptr<CURL, FreeEasy> easy;
        std::unique_ptr<CURLM, FreeMulti> multi;
        std::unique_ptr<curl_slist, FreeList> requestHeaders;
        std::string postData;

        long statusCode = 0;
        // True makes names compare without regard to case, so "Vary: a" and "vary: b" merge into
        // "a,b".
        juce::StringPairArray responseHeaders { true };
        bool headersDone = false;

        std::string held;        // body bytes received and not yet read
        size_t heldStart = 0;
        bool paused = false;
        bool finished = false;
        bool failed = false;
    };

    // Keeps no state of its own: each request gets its own handles, so calls from several threads
    // do not meet here.
    class CurlTransport final : public HttpTransport
    {
    public:
        std::unique_ptr<HttpResponse> open (const HttpRequest& request) override
        {
            if (! request.url.startsWith ("https://"))
                return {};
            for (const auto& line : request.headers)
                if (holdsLineBreak (line))
                    return {};

            auto response = std::make_unique<CurlResponse> (request);
            if (! response->start (request))
                return {};
            return response;
        }
    };

    CurlTransport curlTransport;
} // namespace

HttpTransport& httpTransport()
{
    auto* replacement = ScopedReplacement<HttpTransport>::current();
    return replacement != nullptr ? *replacement : curlTransport;
}

} // namespace qmPlatform

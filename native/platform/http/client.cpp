/*
 * Runs HTTPS GET and HEAD requests on one libcurl multi handle driven by a single worker thread.
 * Client::start checks a request, gives it an id, queues it under the mutex and wakes the worker;
 * Client::cancel queues an id the same way. Each pass of run drains both queues, adds and cancels
 * transfers, performs I/O and handles finished ones. A finished transfer's completion is called at
 * most once with a response or an error, while a redirect is checked against the allow-list and
 * re-added on the same Transfer. Completions run on the worker thread, which alone owns running
 * transfers.
 */
#include "platform/http/client.hpp"

#include "platform/http/allow_list.hpp"
#include "platform/log/log.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace platform::http {

using runtime::Error;
using runtime::Failure;
using runtime::Result;

namespace {

constexpr const char* TARGET = "platform::http";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_token(std::string_view name)
{
    if (name.empty())
        return false;
    // Accepts the HTTP token characters: "X-Id" passes, while a name with a space or colon fails.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Trailing CR and LF are also cut because libcurl hands each header line over with its line
    // ending.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void init_curl_once()
{
    static std::once_flag once;
    // call_once makes curl_global_init run once, even when several Clients are built concurrently.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

List make_list(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        auto* longer = curl_slist_append(list, line.c_str());
        // On a failed append the partial list is freed, and the result is an empty List, the same
        // as for no lines.
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return List(list);
}

// Its address is the user data of both callbacks, and error is libcurl's error buffer. It
// therefore stays in one heap block, held by unique_ptr, from queueing to completion, across
// redirects too.
struct Transfer {
    std::uint64_t id { 0 };
    Request request;
    Completion done;
    Easy easy;
    List headers;
    List connect_to;
    Response response;
    unsigned redirects { 0 };
    bool too_big { false };
    std::size_t max_body { 0 };
    char error[CURL_ERROR_SIZE] {};
};

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // Returning a count other than size makes libcurl abort the transfer; too_big lets
    // failure_text report the size limit instead. With max_body 10 and 8 bytes stored, a 4-byte
    // chunk gives 12 > 10 and is refused.
    if (transfer.response.body.size() + size > transfer.max_body) {
        transfer.too_big = true;
        return 0;
    }
    transfer.response.body.append(data, size);
    return size;
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user)
{
    auto& headers = static_cast<Transfer*>(user)->response.headers;
    std::string_view line(data, size);
    // Each response of the exchange (an interim 100, a redirect) starts over.
    if (line.starts_with("HTTP/")) {
        headers.clear();
        return size;
    }
    auto colon = line.find(':');
    // Lines with no colon, such as the empty line that ends the headers, are skipped.
    if (colon == std::string_view::npos)
        return size;
    auto name = lower(trim(line.substr(0, colon)));
    auto value = std::string(trim(line.substr(colon + 1)));
    // Names are lowercased, so repeats merge whatever their case: "x-a: 1" then "X-A: 2" gives "1,
    // 2".
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted)
        it->second += ", " + value;
    return size;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}

Result<Request> check_request(Request request, std::span<const std::string> allow)
{
    auto method = request.method;
    // The method is compared upper-cased, so "get" is accepted and sent as "GET".
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    // Texts never repeat what the page sent, which may be of any length, except known names.
    if (method != "GET" && method != "HEAD")
        return Failure { Error("only GET and HEAD requests are supported") };
    request.method = method;
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name))
            return Failure { Error("invalid header name") };
        // The explicit length 3 puts NUL in the set; the plain literal would end at the NUL.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Failure { Error("a header value may not hold line breaks or NUL") };
        // No credentials and no cookies leave this client, and the host is the URL's.
        auto key = lower(name);
        if (key == "authorization" || key == "proxy-authorization" || key == "cookie" || key == "host")
            return Failure { Error(fmt::format("the header {} may not be set", name)) };
    }
    auto url = check_url(request.url, allow);
    if (!url)
        return Failure { url.error() };
    // The URL sent is the checked, normalised form, not the page's text.
    request.url = url->without_fragment();
    return request;
}

struct Client::Worker {
    explicit Worker(Options options_)
        : options(std::move(options_))
    {
        init_curl_once();
        multi.reset(curl_multi_init());
        // Without a multi handle no thread starts, and start refuses every request.
        if (multi)
            thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            // After stopping is set, wake makes the poll return at once instead of waiting.
            // Transfers still queued or running are dropped without their completions being
            // called, and running handles leave the multi before their easy handles are freed.
            stopping = true;
        }
        wake();
        if (thread.joinable())
            thread.join();
        for (auto& [easy, transfer] : running)
            curl_multi_remove_handle(multi.get(), easy);
    }

    void wake()
    {
        if (multi)
            curl_multi_wakeup(multi.get());
    }

    // Sets the handle up for the transfer's current URL.
    bool configure(Transfer& t)
    {
        // On a redirect the easy handle is kept, and all per-attempt state (response, error
        // buffer, header lists) is reset; response.url becomes this hop's URL.
        if (!t.easy)
            t.easy.reset(curl_easy_init());
        CURL* easy = t.easy.get();
        if (!easy)
            return false;
        t.max_body = options.max_body;
        t.response = Response {};
        t.response.url = t.request.url;
        t.too_big = false;
        t.error[0] = 0;
        std::vector<std::string> lines;
        for (const auto& [name, value] : t.request.headers)
            lines.push_back(name + ": " + value);
        // The lists are stored on the Transfer because libcurl keeps the pointers rather than
        // copies, so they must live as long as the handle uses them.
        t.headers = make_list(lines);
        t.connect_to = make_list(options.connect_to);
        // Any failed option ends the chain, and add then fails the request. LOW_SPEED_LIMIT 1
        // means a transfer moving less than one byte per second for the low-speed time is aborted.
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
            // Redirects are followed here, each checked against the allow-list.
            && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
            // The path was normalised by the check; send it exactly.
            && curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_NETRC, long(CURL_NETRC_IGNORED)) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count())) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(options.low_speed_time.count())) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options.total_timeout.count())) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.max_body)) == CURLE_OK
            && (t.request.method == "HEAD" ? curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) : curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L))
                == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t.connect_to.get()) == CURLE_OK;
        // A configured CA file replaces the default store, and CAPATH is cleared so certificates
        // are verified against that file alone.
        if (ok && !options.ca_file.empty())
            ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK
                && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        return ok;
    }

    void complete(std::unique_ptr<Transfer> transfer, Result<Response> result)
    {
        // A transfer without a completion is just dropped.
        if (!transfer->done)
            return;
        // Exceptions from the completion are logged here, so they cannot unwind into run and end
        // the worker thread.
        try {
            transfer->done(std::move(result));
        } catch (const std::exception& e) {
            log::error(TARGET, "a request's completion failed: {}", e.what());
        }
    }

    void add(std::unique_ptr<Transfer> transfer)
    {
        // Setup failures go through complete, so they reach the caller on the worker thread, like
        // transfer errors.
        if (!configure(*transfer))
            return complete(std::move(transfer), Failure { Error("request failed: cannot set up the transfer") });
        CURL* easy = transfer->easy.get();
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
            return complete(std::move(transfer), Failure { Error("request failed: cannot start the transfer") });
        running.emplace(easy, std::move(transfer));
    }

    // Removes the handle from the multi but keeps the easy handle alive in the Transfer, so
    // finished can still query it and a redirect can reuse it.
    std::unique_ptr<Transfer> take(CURL* easy)
    {
        auto it = running.find(easy);
        if (it == running.end())
            return nullptr;
        auto transfer = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi.get(), easy);
        return transfer;
    }

    void cancel(std::uint64_t id)
    {
        // An id that is unknown or already finished is ignored.
        auto it = std::find_if(running.begin(), running.end(), [&](const auto& entry) { return entry.second->id == id; });
        if (it == running.end())
            return;
        complete(take(it->first), Failure { Error(std::string(CANCELLED_TEXT)) });
    }

    std::string failure_text(const Transfer& t, CURLcode code)
    {
        if (t.too_big || code == CURLE_FILESIZE_EXCEEDED)
            return fmt::format("the response body is larger than {} bytes", options.max_body);
        // libcurl's own error text is preferred; when it is empty, the generic text for the code
        // is used.
        std::string detail = t.error[0] ? t.error : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            return "request timed out: " + detail;
        return "request failed: " + detail;
    }

    void finished(CURL* easy, CURLcode code)
    {
        auto transfer = take(easy);
        if (!transfer)
            return;
        if (code != CURLE_OK) {
            auto text = failure_text(*transfer, code);
            return complete(std::move(transfer), Failure { Error(std::move(text)) });
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = status;
        char* location = nullptr;
        // The Location is given back already resolved against the current URL. A redirect status
        // without one, or a Location on any other status, completes as a normal response.
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect(status) || !location) {
            auto response = std::move(transfer->response);
            return complete(std::move(transfer), std::move(response));
        }

        // The counter lives on the Transfer: with max_redirects 2, the third redirect fails.
        if (++transfer->redirects > options.max_redirects)
            return complete(std::move(transfer), Failure { Error("too many redirects") });
        // Each hop is checked against the same allow-list, so a redirect to another host or path
        // outside the prefixes fails the request.
        auto next = check_url(location, options.allow);
        if (!next)
            return complete(std::move(transfer), Failure { Error("redirect refused: " + next.error().message()) });
        transfer->request.url = next->without_fragment();
        // The transfer is re-added under the same id, so cancel still reaches it. configure
        // discards the redirect response's body and headers.
        add(std::move(transfer));
    }

    void run()
    {
        while (true) {
            std::vector<std::unique_ptr<Transfer>> arrived;
            std::vector<std::uint64_t> to_cancel;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                // Swapping under the lock keeps it short. add, cancel and the completions run
                // unlocked, so a completion may call start or cancel without deadlock.
                arrived.swap(incoming);
                to_cancel.swap(cancelled);
            }
            for (auto& transfer : arrived)
                add(std::move(transfer));
            // New transfers are added before cancels are handled, so a cancel taken in the same
            // pass as its start still finds the transfer.
            for (auto id : to_cancel)
                cancel(id);
            int still_running = 0;
            curl_multi_perform(multi.get(), &still_running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    finished(message->easy_handle, message->data.result);
            }
            // Waits up to 1000 ms for socket activity or a wakeup from start, cancel or the
            // destructor.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }

    Options options;
    Multi multi;
    std::mutex mutex;
    bool stopping { false };
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancelled;
    // Atomic because start may run on any thread; ids begin at 1.
    std::atomic<std::uint64_t> next_id { 1 };
    // Only the worker thread touches these.
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    std::thread thread;
};

Client::Client(Options options)
    : m_worker(std::make_unique<Worker>(std::move(options)))
{
}

Client::~Client() = default;

const Options& Client::options() const
{
    return m_worker->options;
}

// The checks run on the caller's thread, so a refused request fails here and its completion is
// never called. The completion may run on the worker before this returns the id.
Result<std::uint64_t> Client::start(Request request, Completion done)
{
    auto checked = check_request(std::move(request), m_worker->options.allow);
    if (!checked)
        return Failure { checked.error() };
    if (!m_worker->multi)
        return Failure { Error("request failed: the HTTP client could not be set up") };
    auto transfer = std::make_unique<Transfer>();
    transfer->id = m_worker->next_id++;
    transfer->request = std::move(*checked);
    transfer->done = std::move(done);
    auto id = transfer->id;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->incoming.push_back(std::move(transfer));
    }
    m_worker->wake();
    return id;
}

// The transfer's completion then gets the CANCELLED_TEXT error on the worker thread; an id that
// has already completed is ignored.
void Client::cancel(std::uint64_t id)
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->cancelled.push_back(id);
    }
    m_worker->wake();
}

}

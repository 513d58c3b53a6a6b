#include "framework/updater/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "framework/updater/root_certs.hpp"

namespace tarvo::framework {

namespace {

static_assert(header_bytes_limit() == CURL_MAX_HTTP_HEADER);

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    const auto ws = " \t\r\n";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

const HttpHeaders::value_type* find_header(const HttpHeaders& headers, std::string_view name) {
    const HttpHeaders::value_type* found = nullptr;
    for (const auto& h : headers)
        if (iequals(h.first, name)) found = &h;  // the last one counts
    return found;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    const OnHead* on_head = nullptr;
    const OnChunk* on_chunk = nullptr;
    const HttpLimits* limits = nullptr;
    std::uint64_t received = 0;      // body bytes, after decoding
    std::uint64_t header_bytes = 0;  // header and trailer lines, every response
    std::chrono::steady_clock::duration stall{};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_heard = started;
    bool went_quiet = false;
    std::chrono::seconds deadline{};  // from `started`
    bool overran = false;
    HttpHeaders headers;  // of the response being read now
    HttpHead head;
    bool head_done = false;
    bool stopped = false;
    std::optional<std::string> failure;  // a callback threw; libcurl must not see it
};

// Hands a piece of the answer to the caller's callback. A callback that
// declines stops the transfer; one that throws stops it with its reason, which
// must never unwind through libcurl.
template <class Callback>
std::size_t hand_on(Transfer& t, std::size_t n, Callback&& callback) {
    try {
        if (callback()) return n;
        t.stopped = true;
    } catch (const std::exception& e) {
        t.failure = e.what();
    }
    return 0;
}

// The deadline of a transfer whose body is expected to hold `body_bytes`:
// the fixed part, and the body's time at the slowest rate allowed.
std::chrono::seconds deadline_for(const HttpLimits& limits,
                                  std::optional<std::uint64_t> body_bytes) {
    const auto fixed = limits.deadline.value_or(transfer_deadline());
    if (!limits.slowest_rate || *limits.slowest_rate == 0 || !body_bytes) return fixed;
    // Whole seconds, rounded up, and held far below where they could
    // overflow.
    const std::uint64_t rate = *limits.slowest_rate;
    const std::uint64_t body_seconds = std::min<std::uint64_t>(
        *body_bytes / rate + (*body_bytes % rate != 0), std::uint64_t{1} << 40);
    return fixed + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(body_seconds));
}

// Header lines of every response arrive here, redirects included, and then
// the trailer lines of a chunked body; a blank line ends one response's head.
// Only the response whose body libcurl will deliver is handed on: not an
// interim 1xx, not a redirect it follows. Every line counts against the
// limit, so a server cannot grow the head or the trailers without end.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_heard = std::chrono::steady_clock::now();
    t.header_bytes += n;
    if (t.header_bytes > header_bytes_limit()) {
        t.failure = std::string(t.head_done ? "the trailer lines" : "the header lines") +
                    " of the answer exceed the limit of " + std::to_string(header_bytes_limit()) +
                    " bytes";
        return 0;
    }
    if (t.head_done) return n;  // trailers: counted, not kept
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.headers.clear();
        return n;
    }
    if (const auto text = trim(line); !text.empty()) {
        if (const auto colon = text.find(':'); colon != std::string_view::npos)
            t.headers.emplace_back(std::string(trim(text.substr(0, colon))),
                                   std::string(trim(text.substr(colon + 1))));
        return n;
    }
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return n;
    if (status / 100 == 3 && find_header(t.headers, "Location")) return n;
    t.head_done = true;
    t.head.status = status;
    t.head.headers = std::move(t.headers);
    t.headers.clear();
    if (const auto* length = find_header(t.head.headers, "Content-Length"))
        t.head.content_length = parse_content_length(length->second);
    if (hand_on(t, n, [&] { return !*t.on_head || (*t.on_head)(t.head); }) == 0) return 0;
    const auto& max = t.limits->max_body;
    if (max && t.head.content_length && *t.head.content_length > *max) {
        t.failure = "the announced body of " + std::to_string(*t.head.content_length) +
                    " bytes exceeds the limit of " + std::to_string(*max) + " bytes";
        return 0;
    }
    // The body's share of the deadline, now that its length is known.
    if (t.head.content_length) t.deadline = deadline_for(*t.limits, t.head.content_length);
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    t.last_heard = std::chrono::steady_clock::now();
    if (const auto& max = t.limits->max_body; max && n > *max - t.received) {
        t.failure = "the body exceeds the limit of " + std::to_string(*max) + " bytes";
        return 0;
    }
    t.received += n;
    return hand_on(t, n, [&] {
        return !*t.on_chunk || (*t.on_chunk)({reinterpret_cast<const std::uint8_t*>(data), n});
    });
}

// Called by libcurl at least once a second, connecting included: a peer
// that has sent nothing for the stall limit ends the transfer, and so does
// one that keeps sending past the deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now - t.started >= t.deadline) {
        t.overran = true;
        return 1;
    }
    if (now - t.last_heard < t.stall) return 0;
    t.went_quiet = true;
    return 1;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A transfer may still run on its thread when the process exits;
        // the TLS library's exit-time cleanup would free what it uses.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace

std::chrono::seconds transfer_stall_limit() {
    return std::chrono::seconds(TARVO_UPDATE_STALL_SECONDS);
}

std::chrono::seconds transfer_deadline() {
    return std::chrono::seconds(TARVO_UPDATE_DEADLINE_SECONDS);
}

std::uint64_t slowest_package_rate() { return TARVO_UPDATE_SLOWEST_RATE_KIB * std::uint64_t{1024}; }

std::uint64_t package_size_limit() { return TARVO_UPDATE_MAX_PACKAGE_BYTES; }

std::string updater_user_agent() { return "tarvo-updater/" TARVO_UPDATER_VERSION; }

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
    }
    value = trim(value);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t out = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
    return out;
}

std::expected<HttpOutcome, HttpError> http_get(const std::string& url, std::string_view accept,
                                               const HttpSettings& settings, const OnHead& on_head,
                                               const OnChunk& on_chunk, const HttpLimits& limits) {
    global_init();
    auto fail = [&](HttpError::Stage stage, std::string message) {
        return std::unexpected(HttpError{stage, url, std::move(message)});
    };
    EasyPtr easy(curl_easy_init());
    if (!easy) return fail(HttpError::Stage::Builder, "could not create a libcurl handle");
    CURL* h = easy.get();

    ListPtr list;
    auto add_header = [&](const std::string& line) {
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (!head) return false;
        (void)list.release();  // `head` is the same list, grown
        list.reset(head);
        return true;
    };
    const bool has_accept = std::any_of(settings.headers.begin(), settings.headers.end(),
                                        [](const auto& hd) { return iequals(hd.first, "Accept"); });
    bool headers_ok = has_accept || add_header("Accept: " + std::string(accept));
    for (const auto& [name, value] : settings.headers)
        headers_ok = headers_ok && add_header(name + ": " + value);
    if (!headers_ok) return fail(HttpError::Stage::Builder, "could not build the request headers");

    const auto roots = compiled_root_certificates();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    const std::string agent = updater_user_agent();
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer{.handle = h, .on_head = &on_head, .on_chunk = &on_chunk, .limits = &limits};
    const auto stall = limits.stall.value_or(transfer_stall_limit());
    transfer.stall = stall;
    // Until the head tells the body's length, the body may be as large as
    // the limit allows.
    transfer.deadline = deadline_for(limits, limits.max_body);

    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
    };
    opt(CURLOPT_ERRORBUFFER, error_text);
    opt(CURLOPT_URL, url.c_str());
    opt(CURLOPT_HTTPGET, 1L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, limits.https_only ? "https" : "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, 10L);
    opt(CURLOPT_ACCEPT_ENCODING, "");  // every coding this libcurl decodes
    opt(CURLOPT_USERAGENT, agent.c_str());
    opt(CURLOPT_HTTPHEADER, list.get());
    // Only the roots compiled into the program; never the system's store.
    opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    opt(CURLOPT_CAINFO_BLOB, &blob);
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    // No proxy unless the updater names one: the environment does not choose.
    opt(CURLOPT_PROXY, settings.proxy ? settings.proxy->c_str() : "");
    if (settings.timeout) opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
    // A peer that goes quiet, before or during the answer, ends the transfer.
    opt(CURLOPT_CONNECTTIMEOUT, static_cast<long>(stall.count()));
    opt(CURLOPT_NOPROGRESS, 0L);
    opt(CURLOPT_XFERINFOFUNCTION, &on_progress);
    opt(CURLOPT_XFERINFODATA, &transfer);
    opt(CURLOPT_HEADERFUNCTION, &on_header_line);
    opt(CURLOPT_HEADERDATA, &transfer);
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, &transfer);
    if (set != CURLE_OK) return fail(HttpError::Stage::Builder, curl_easy_strerror(set));

    transfer.started = transfer.last_heard = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(h);
    const auto stage = transfer.head_done ? HttpError::Stage::Body : HttpError::Stage::Request;
    if (transfer.failure) return fail(stage, *transfer.failure);
    if (transfer.went_quiet)
        return fail(stage, "nothing received for " + std::to_string(stall.count()) + " seconds");
    if (transfer.overran)
        return fail(stage, "the transfer did not end within its deadline of " +
                               std::to_string(transfer.deadline.count()) + " seconds");
    if (transfer.stopped) return HttpOutcome{std::move(transfer.head), true};
    if (result != CURLE_OK) {
        std::string message = curl_easy_strerror(result);
        if (error_text[0]) message += std::string(": ") + error_text;
        return fail(stage, std::move(message));
    }
    if (!transfer.head_done) {
        // A response without a terminating blank line cannot happen with
        // libcurl; take what it reports rather than guess.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.head.status);
        transfer.head.headers = transfer.headers;
    }
    return HttpOutcome{std::move(transfer.head), false};
}

}  // namespace tarvo::framework

// Serving the app-local origin. Every request decodes its asset anew; a path
// that is not in the table falls back to the loader page.
#include "framework/assets/serve.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/debug.hpp"
#include "framework/log/log.hpp"

namespace tarvo::framework {

namespace {

constexpr const char* LOG_TARGET = "tarvo_framework::assets";

// Maps one hex digit to 0 to 15 in either case; -1 tells the caller that the escape is not valid.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes into raw bytes, so "a%2Fb" becomes "a/b". A "%" without two valid hex digits
// after it, as in "%zz" or a "%4" at the end, is copied as written. The output can hold any byte,
// including ones that are not UTF-8.
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Needs both digits inside the input before it reads them.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string to_utf8_lossy(std::string_view in) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        // These are the allowed bounds for the first continuation byte. E0 needs at least A0 and
        // F0 at least 90, which turns away overlong forms. ED stops at 9F, which keeps out
        // surrogates. F4 stops at 8F, which keeps code points at or below U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // C0, C1, F5 to FF and stray continuation bytes cannot start a sequence, so each of them
        // costs one replacement character.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t good = 1;
        // Counts the continuation bytes that fit. The count also stops at the end of the input, so
        // a cut-off sequence gives good < len.
        for (; good < len && i + good < n; ++good) {
            const unsigned char b = s[i + good];
            // Only the first continuation byte has the narrowed range; every later one must be 80
            // to BF.
            const unsigned l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (good == len) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            // One replacement for the maximal invalid prefix, as decoders do.
            out += "\xEF\xBF\xBD";
            // The byte that broke the sequence is not consumed. For example, E2 82 41 gives one
            // U+FFFD, and then 41 is read again as a lead byte and kept as "A".
            i += good;
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Table keys begin with "/", so "docs" is looked up as "/docs" and an empty path as "/".
std::string asset_key(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

// The signatures a browser would recognise, HTML first.
std::optional<std::string> sniff(std::span<const std::uint8_t> body) {
    // substr on a body shorter than a signature gives a shorter view, so a short body never
    // matches.
    std::string_view b(reinterpret_cast<const char*>(body.data()), body.size());
    auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("%PDF-")) return "application/pdf";
    // A WebP file has "RIFF", then four size bytes, then "WEBP" at offset 8, which is why at least
    // 12 bytes are needed.
    if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
    // These signatures hold NUL bytes and are given an explicit length. A view built from the
    // plain literal would stop at the first NUL.
    if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
    if (starts(std::string_view("\0asm", 4))) return "application/wasm";
    if (starts("\x1f\x8b\x08")) return "application/gzip";
    if (starts("wOFF")) return "font/woff";
    if (starts("wOF2")) return "font/woff2";
    // HTML: a known tag after leading white space, ended by a space or ">".
    std::size_t i = 0;
    while (i < b.size() &&
           (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f'))
        ++i;
    // The tags are upper case because they are compared with the body's bytes upper-cased, which
    // makes the match ignore case.
    static constexpr std::array<std::string_view, 17> tags = {"<!DOCTYPE HTML",
                                                              "<HTML",
                                                              "<HEAD",
                                                              "<SCRIPT",
                                                              "<IFRAME",
                                                              "<H1",
                                                              "<DIV",
                                                              "<FONT",
                                                              "<TABLE",
                                                              "<A",
                                                              "<STYLE",
                                                              "<TITLE",
                                                              "<B",
                                                              "<BODY",
                                                              "<BR",
                                                              "<P",
                                                              "<!--"};
    for (auto tag : tags) {
        // One byte past the tag must exist for the terminator check. For "<p>", the tag "<P" needs
        // three bytes, b[2] is ">", and the body is HTML.
        if (b.size() < i + tag.size() + 1) continue;
        bool match = true;
        for (std::size_t k = 0; k < tag.size(); ++k) {
            if (std::toupper(static_cast<unsigned char>(b[i + k])) != tag[k]) {
                match = false;
                break;
            }
        }
        const char after = b[i + tag.size()];
        // "<B" does not swallow "<BODY": after "<B" comes "O", so the loop goes on to the longer
        // tag.
        if (match && (after == ' ' || after == '>')) return "text/html";
    }
    return std::nullopt;
}

}  // namespace

std::string requested_asset_path(std::string_view app_origin, std::string_view request_url) {
    std::string_view url = request_url.substr(0, request_url.find_first_of("?#"));
    std::string_view path =
        url.starts_with(app_origin) ? url.substr(app_origin.size()) : std::string_view{};
    // Only one trailing "/" goes, so "/a//" keeps "/a/".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = to_utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> body) {
    // SVG skips sniffing: an SVG that opens with "<!--" or another listed tag would otherwise be
    // sent as text/html.
    if (!ends_with(path, ".svg")) {
        if (auto sniffed = sniff(body)) return *sniffed;
    }
    // The extension is whatever follows the last dot anywhere in the path, and the table is
    // matched case-sensitively. So "v1.2/page" or "STYLE.CSS" finds no entry and ends at the
    // text/html default.
    const auto dot = path.rfind('.');
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const auto& [e, type] : types)
        if (e == ext) return std::string(type);
    return "text/html";
}

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits on any run of white space and drops empty pieces.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Example: "default-src 'self'; img-src *" with one script hash 'sha256-h' becomes "default-src
// 'self'; img-src *; script-src 'self' 'sha256-h'". Unless edits are disabled, the policy is
// always rebuilt. Names are lower-cased, white space is reduced to single spaces, and later
// duplicate directives are dropped even when no hash is added.
std::string complete_content_policy(std::string_view policy, const std::vector<HashSource>& hashes,
                                    const SecurityPolicy& settings) {
    if (settings.policy_edits_disabled) return std::string(policy);
    std::vector<Directive> directives;
    // std::min turns npos into the end of the text. The final pass reads an empty segment and then
    // stops at size()+1. Empty segments such as ";;" add nothing.
    for (std::size_t start = 0; start <= policy.size();) {
        const auto end = std::min(policy.find(';', start), policy.size());
        auto parts = words(policy.substr(start, end - start));
        if (!parts.empty()) {
            Directive d{lower(parts.front()), {parts.begin() + 1, parts.end()}};
            // A directive given twice counts once, the first time, as browsers read it.
            if (std::none_of(directives.begin(), directives.end(),
                             [&](const Directive& o) { return o.name == d.name; }))
                directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    auto find = [&](std::string_view name) -> Directive* {
        for (auto& d : directives)
            if (d.name == name) return &d;
        return nullptr;
    };
    // Script hashes go only into script-src and style hashes only into style-src. A kind with no
    // hashes, or one listed in policy_edits_disabled_for, leaves its directive untouched.
    for (const auto& [kind, name] : {std::pair{HashSource::Kind::Script, "script-src"},
                                     std::pair{HashSource::Kind::Style, "style-src"}}) {
        const bool any = std::any_of(hashes.begin(), hashes.end(),
                                     [&](const HashSource& h) { return h.kind == kind; });
        if (!any) continue;
        if (std::find(settings.policy_edits_disabled_for.begin(),
                      settings.policy_edits_disabled_for.end(),
                      name) != settings.policy_edits_disabled_for.end())
            continue;
        Directive* d = find(name);
        if (!d) {
            // A directive of its own would narrow what default-src allows; with
            // no default-src these resources are not restricted at all.
            const Directive* fallback = find("default-src");
            if (!fallback) continue;
            // The new directive copies default-src's sources, so adding the hashes keeps what
            // default-src already allowed.
            directives.push_back({name, fallback->sources});
            d = &directives.back();
        }
        // A hash turns 'unsafe-inline' off, and 'none' stands alone: a
        // directive allowing every inline source, or none, stays as written.
        if (std::any_of(d->sources.begin(), d->sources.end(), [](const std::string& s) {
                return lower(s) == "'unsafe-inline'" || lower(s) == "'none'";
            }))
            continue;
        // Checking against the growing source list also drops hashes that are repeated in the
        // input.
        for (const auto& h : hashes)
            if (h.kind == kind &&
                std::find(d->sources.begin(), d->sources.end(), h.text) == d->sources.end())
                d->sources.push_back(h.text);
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& source : d.sources) out += " " + source;
    }
    return out;
}

// For path "docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and then
// "/index.html". An empty request, which arrives here as "index.html", tries "/index.html" first.
AssetResponse serve_app_asset(const AssetTable& table, std::string_view app_origin,
                              std::string_view request_url, std::string_view opener_origin,
                              const SecurityPolicy& policy) {
    const std::string path = requested_asset_path(app_origin, request_url);
    const std::string candidates[] = {asset_key(path), asset_key(path + ".html"),
                                      asset_key(path + "/index.html"), asset_key("index.html")};
    AssetResponse response;
    // This is added before the lookup, so the 500 answer carries it too.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(opener_origin));
    for (const auto& key : candidates) {
        auto bytes = table.lookup(key);
        if (!bytes) {
            log_lazy(LogSeverity::Debug, LOG_TARGET, "src/framework/assets/serve.cpp", __LINE__,
                     [&] { return "asset `" + key + "` not found; fallback to next candidate"; });
            continue;
        }
        // Pages found under a key ending in ".html" are rewritten as valid UTF-8; other assets
        // pass through byte for byte.
        if (ends_with(key, ".html")) {
            std::string text = to_utf8_lossy(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            bytes->assign(text.begin(), text.end());
        }
        response.status = 200;
        if (policy.extra_headers) {
            for (const auto& [name, value] : *policy.extra_headers)
                response.headers.emplace_back(name, value);
        }
        // The test uses the matched key, so a miss that falls back to "/index.html" still gets the
        // policy, completed with that page's hash sources.
        if (policy.content_policy && ends_with(key, ".html"))
            response.headers.emplace_back(
                "Content-Security-Policy",
                complete_content_policy(*policy.content_policy, table.hash_sources(key), policy));
        // The type comes from the requested path rather than the key. A page found as "/docs.html"
        // has no extension to go by, so it relies on sniffing or on the text/html default.
        response.headers.emplace_back("Content-Type", asset_content_type(path, *bytes));
        response.body = std::move(*bytes);
        return response;
    }
    // This is reached only when even "/index.html" is missing from the table.
    log_lazy(LogSeverity::Error, LOG_TARGET, "src/framework/assets/serve.cpp", __LINE__, [&] {
        return format_debug(DebugNode::tuple("AssetNotFound", {DebugNode::text(path)}));
    });
    const std::string body = "asset not found: " + path;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(body.begin(), body.end());
    return response;
}

}  // namespace tarvo::framework

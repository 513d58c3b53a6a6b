#include "framework/ipc/page_origin.hpp"

#include <algorithm>
#include <cctype>

#include "framework/url.hpp"

namespace tarvo::framework {

namespace {

bool same_text(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

PageOrigin page_origin(std::string_view page_url, std::string_view app_origin,
                       std::string_view frontend_url) {
    // The loader page's own address is the common case: the origin followed
    // by a path, query or fragment leaves no room for another host or port,
    // so it needs no full parse.
    if (!app_origin.empty() && page_url.starts_with(app_origin)) {
        const auto rest = page_url.substr(app_origin.size());
        if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#')
            return PageOrigin::local();
    }
    const auto page = parse_absolute_url(page_url);
    if (!page) return PageOrigin::remote(std::string(page_url));

    if (const auto app = parse_absolute_url(app_origin)) {
        if (same_text(page->scheme, app->scheme) && same_text(page->host, app->host))
            return PageOrigin::local();
    }
    if (!frontend_url.empty()) {
        if (const auto base = parse_absolute_url(frontend_url)) {
            if (same_text(page->scheme, base->scheme) && same_text(page->host, base->host) &&
                page->port == base->port)
                return PageOrigin::local();
        }
    }
    return PageOrigin::remote(std::string(page_url));
}

}  // namespace tarvo::framework

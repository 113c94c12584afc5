/*
 * Decides whether a page address belongs to a host named in the build's domain list. The address
 * is reduced to a bare lower-case host, which is then compared with each list entry; an address
 * that yields no host is refused.
 */
#include "kit/origin.h"

#include <algorithm>
#include <cctype>

#ifndef VEDORO_ALLOWED_DOMAINS
#error "the build must define VEDORO_ALLOWED_DOMAINS"
#endif

namespace FB {

namespace {

std::string lowerCase(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string webHostOf(const std::string& href) {
    const auto colon = href.find(':');
    if (colon == std::string::npos) return {};
    const std::string scheme = lowerCase(href.substr(0, colon));
    if (scheme != "http" && scheme != "https") return {};
    if (href.compare(colon + 1, 2, "//") != 0) return {};
    const auto start = colon + 3;
    // Browsers read a backslash as a slash here, so it must end the authority too, before the
    // search for '@'.
    const auto end = href.find_first_of("/?#\\", start);
    std::string authority = href.substr(start, end == std::string::npos ? std::string::npos
                                                                         : end - start);
    // The last '@' counts, since user information may itself contain one.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 literal is never one of the service's names; refuse it whole.
    if (!authority.empty() && authority[0] == '[') return {};
    if (const auto port = authority.find(':'); port != std::string::npos) authority.erase(port);
    return lowerCase(authority);
}

bool isAllowedPage(const std::string& href, const std::vector<std::string>& allowedHosts) {
    const std::string host = webHostOf(href);
    if (host.empty()) return false;
    // Whole names must match, so a subdomain needs its own entry.
    return std::any_of(allowedHosts.begin(), allowedHosts.end(),
                       [&](const std::string& allowed) { return lowerCase(allowed) == host; });
}

const std::vector<std::string>& allowedDomains() {
    static const std::vector<std::string> domains = [] {
        std::vector<std::string> list;
        const std::string setting = VEDORO_ALLOWED_DOMAINS;
        std::size_t start = 0;
        // With "a; ;b", start goes 0, 2, 4, then 6, which ends the loop; the blank middle entry is
        // dropped.
        while (start <= setting.size()) {
            auto end = setting.find(';', start);
            if (end == std::string::npos) end = setting.size();
            const std::string entry = trimmed(setting.substr(start, end - start));
            if (!entry.empty()) list.push_back(entry);
            start = end + 1;
        }
        return list;
    }();
    return domains;
}

}  // namespace FB

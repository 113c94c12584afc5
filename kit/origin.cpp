#include "kit/origin.h"

#include <algorithm>

#include "platform/ascii.h"

#ifndef VEDORO_ALLOWED_DOMAINS
#error "the build must define VEDORO_ALLOWED_DOMAINS"
#endif
#ifndef VEDORO_DEV_HTTP_HOSTS
#error "the build must define VEDORO_DEV_HTTP_HOSTS"
#endif

namespace FB {

namespace {

namespace ascii = platform::ascii;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct WebAddress {
    bool https = false;
    std::string host;  // empty: not an http or https address with a host
};

WebAddress webAddressOf(const std::string& href) {
    const auto colon = href.find(':');
    if (colon == std::string::npos) return {};
    const std::string scheme = ascii::lowered(href.substr(0, colon));
    if (scheme != "http" && scheme != "https") return {};
    if (href.compare(colon + 1, 2, "//") != 0) return {};
    const auto start = colon + 3;
    const auto end = href.find_first_of("/?#\\", start);
    std::string authority =
        href.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 literal is never one of the service's names; refuse it whole.
    if (!authority.empty() && authority[0] == '[') return {};
    if (const auto port = authority.find(':'); port != std::string::npos) authority.erase(port);
    return {scheme == "https", ascii::lowered(authority)};
}

bool listed(const std::string& host, const std::vector<std::string>& hosts) {
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const std::string& entry) { return ascii::equalNoCase(entry, host); });
}

// A build setting's ;-list, entries trimmed, empty ones dropped.
std::vector<std::string> hostList(const std::string& setting) {
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= setting.size()) {
        auto end = setting.find(';', start);
        if (end == std::string::npos) end = setting.size();
        const std::string entry = trimmed(setting.substr(start, end - start));
        if (!entry.empty()) list.push_back(entry);
        start = end + 1;
    }
    return list;
}

}  // namespace

std::string webHostOf(const std::string& href) { return webAddressOf(href).host; }

bool isAllowedPage(const std::string& href, const std::vector<std::string>& allowedHosts,
                   const std::vector<std::string>& httpHosts) {
    const WebAddress page = webAddressOf(href);
    if (page.host.empty()) return false;
    if (!page.https && !listed(page.host, httpHosts)) return false;
    return listed(page.host, allowedHosts);
}

const std::vector<std::string>& allowedDomains() {
    static const std::vector<std::string> domains = hostList(VEDORO_ALLOWED_DOMAINS);
    return domains;
}

const std::vector<std::string>& developmentHttpHosts() {
    static const std::vector<std::string> hosts = hostList(VEDORO_DEV_HTTP_HOSTS);
    return hosts;
}

}  // namespace FB

// The page-origin check over any location text the browser reports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string href(reinterpret_cast<const char*>(data), size);
    const std::string host = FB::webHostOf(href);
    // A host is never more than the address held, and carries no path, user or port.
    if (host.size() > href.size() || host.find_first_of("/?#\\@:") != std::string::npos) __builtin_trap();
    for (char c : host)
        if (c >= 'A' && c <= 'Z') __builtin_trap();
    const auto& domains = FB::allowedDomains();
    const bool allowed = FB::isAllowedPage(href, domains);
    if (allowed && host.empty()) __builtin_trap();
    // Without development hosts only https pages pass; naming every allowed domain as one
    // lets http pages of them pass too, and nothing else.
    const bool https = href.size() >= 6 && (href[0] | 0x20) == 'h' && (href[1] | 0x20) == 't' &&
                       (href[2] | 0x20) == 't' && (href[3] | 0x20) == 'p' &&
                       (href[4] | 0x20) == 's' && href[5] == ':';
    if (allowed && !https) __builtin_trap();
    const bool allowedOverHttpToo = FB::isAllowedPage(href, domains, domains);
    if (allowed && !allowedOverHttpToo) __builtin_trap();
    if (allowedOverHttpToo && !https && !FB::isAllowedPage("https" + href.substr(4), domains))
        __builtin_trap();
    return 0;
}

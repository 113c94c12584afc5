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
    const bool allowed = FB::isAllowedPage(href, FB::allowedDomains());
    if (allowed && host.empty()) __builtin_trap();
    return 0;
}

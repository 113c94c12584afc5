// Which pages may drive the plug-in: those whose location is an http or https address on
// one of the service's own hosts (the build setting of allowed domains). Everything else,
// file: pages and pages without a host included, is refused.
#pragma once

#include <string>
#include <vector>

namespace FB {

// The host of an http or https address, lower-cased, without user information and port;
// empty for any other scheme or an address without a host.
std::string webHostOf(const std::string& href);

// Exact host match, case-insensitive, against the list.
bool isAllowedPage(const std::string& href, const std::vector<std::string>& allowedHosts);

// The build's allowed domains.
const std::vector<std::string>& allowedDomains();

}  // namespace FB

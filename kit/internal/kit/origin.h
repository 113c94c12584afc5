// Which pages may drive the plug-in: https pages on one of the service's own hosts (the
// build setting of allowed domains). A plain http page is refused, since anyone on its way
// (an open network, a proxy) can rewrite it, unless the build names its host as a
// development host. Everything else, file: pages and pages without a host included, is
// refused.
#pragma once

#include <string>
#include <vector>

namespace FB {

// The host of an http or https address, lower-cased, without user information and port;
// empty for any other scheme or an address without a host.
std::string webHostOf(const std::string& href);

// Exact host match, case-insensitive, against allowedHosts; an http page only when its host
// is in httpHosts as well.
bool isAllowedPage(const std::string& href, const std::vector<std::string>& allowedHosts,
                   const std::vector<std::string>& httpHosts = {});

// The build's allowed domains.
const std::vector<std::string>& allowedDomains();

// The build's development hosts, those of the allowed domains whose http pages are allowed
// too; empty unless the build names some.
const std::vector<std::string>& developmentHttpHosts();

}  // namespace FB

/*
 * Checks which page addresses FB::isAllowedPage accepts, first against fixed tables and then
 * against the host lists the program itself supplies. Each table row pairs an address with its
 * expected verdict, and a parameterised test body runs once per row. The first table passes only
 * the service hosts, the second adds a list of hosts that may also use http. The last two tests
 * read FB::allowedDomains() and FB::developmentHttpHosts(), so what they exercise depends on what
 * those return.
 */
#include "kit/origin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct OriginCase {
    const char* href;
    bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OriginCase; without it a failing row would be printed as raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.href; }

class PageOrigin : public testing::TestWithParam<OriginCase> {};

const std::vector<std::string> serviceHosts = {"example.com", "www.example.com", "cms.example.com"};

TEST_P(PageOrigin, OnlyTheServicesOwnHostsOverHttps) {
    EXPECT_EQ(FB::isAllowedPage(GetParam().href, serviceHosts), GetParam().allowed) << GetParam().href;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageOrigin,
    testing::Values(OriginCase{"https://www.example.com/page.html", true},
                    OriginCase{"http://example.com", false},
                    OriginCase{"HTTP://WWW.EXAMPLE.COM/page.html", false},
                    OriginCase{"http://cms.example.com:443/", false},
                    OriginCase{"http://user@www.example.com/", false},
                    OriginCase{"HTTPS://CMS.Example.COM:8443/x?y#z", true},
                    OriginCase{"https://user:pw@www.example.com/", true},
                    OriginCase{"https://www.example.com?q=1", true},
                    OriginCase{"https://evil.example.org/page.html", false},
                    OriginCase{"https://www.example.com.evil.org/", false},
                    OriginCase{"https://evilexample.com/", false},
                    OriginCase{"https://sub.www.example.com/", false},
                    OriginCase{"https://www.example.com@evil.org/", false},
                    OriginCase{"https://evil.org/?www.example.com", false},
                    OriginCase{"https://evil.org\\@www.example.com/", false},
                    OriginCase{"https://www.example.com./", false},
                    OriginCase{"file:///home/user/page.html", false},
                    OriginCase{"ftp://www.example.com/", false},
                    OriginCase{"javascript:alert(1)", false},
                    OriginCase{"https:///path", false},
                    OriginCase{"https:www.example.com", false},
                    OriginCase{"about:blank", false},
                    OriginCase{"https://[::1]/", false},
                    OriginCase{"", false}),
    // A page address is no test name: the cases are numbered, and GoogleTest prints the address.
    [](const testing::TestParamInfo<OriginCase>& info) {
        // The index keeps names unique, as GoogleTest requires: the first rows become allowed0 and
        // refused1. A row inserted in the middle renames those after it.
        return (info.param.allowed ? "allowed" : "refused") + std::to_string(info.index);
    });

// The development hosts relax the scheme for those hosts alone, and add no host.
class DevelopmentHttpPage : public testing::TestWithParam<OriginCase> {};

TEST_P(DevelopmentHttpPage, OnlyTheNamedServiceHostsOverHttpToo) {
    // The capitals show that case is ignored here too. dev.local is missing from serviceHosts, so
    // it stays refused even over https.
    const std::vector<std::string> httpHosts = {"WWW.example.com", "dev.local"};
    EXPECT_EQ(FB::isAllowedPage(GetParam().href, serviceHosts, httpHosts), GetParam().allowed)
        << GetParam().href;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevelopmentHttpPage,
    testing::Values(OriginCase{"http://www.example.com/page.html", true},
                    OriginCase{"HTTP://www.Example.com:8080/x", true},
                    OriginCase{"https://www.example.com/", true},
                    OriginCase{"https://cms.example.com/", true},
                    OriginCase{"http://cms.example.com/", false},
                    OriginCase{"http://example.com/", false},
                    OriginCase{"http://dev.local/", false},
                    OriginCase{"https://dev.local/", false},
                    OriginCase{"http://www.example.com@evil.org/", false},
                    OriginCase{"ftp://www.example.com/", false}),
    [](const testing::TestParamInfo<OriginCase>& info) {
        return (info.param.allowed ? "allowed" : "refused") + std::to_string(info.index);
    });

TEST(AllowedDomains, TheBuildSettingIsSplitIntoHosts) {
    const auto& domains = FB::allowedDomains();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(domains.empty());
    for (const auto& host : domains) {
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(host.find(';'), std::string::npos);
        EXPECT_TRUE(FB::isAllowedPage("https://" + host + "/", domains)) << host;
    }
}

TEST(DevelopmentHttpHosts, OnlyTheNamedAllowedDomainsTakeHttpPages) {
    const auto& domains = FB::allowedDomains();
    const auto& httpHosts = FB::developmentHttpHosts();
    // An empty list is valid: this loop then checks nothing, and the next expects http to be
    // refused for every domain.
    for (const auto& host : httpHosts)
        EXPECT_TRUE(FB::isAllowedPage("https://" + host + "/", domains)) << host << " is no allowed domain";
    for (const auto& host : domains) {
        // Both sides go through webHostOf, so the comparison is between hosts as it reads them,
        // not between spellings in the lists.
        const bool named = std::any_of(httpHosts.begin(), httpHosts.end(), [&](const std::string& h) {
            return FB::webHostOf("http://" + h) == FB::webHostOf("http://" + host);
        });
        // Comparing with named tests both directions: a named domain must pass over http, and an
        // unnamed one must fail.
        EXPECT_EQ(FB::isAllowedPage("http://" + host + "/", domains, httpHosts), named) << host;
    }
}

}  // namespace

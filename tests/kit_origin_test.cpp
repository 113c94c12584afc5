/*
 * Checks which page addresses the kit accepts and that the domain list set at build time works
 * with that check. Each row of a table pairs an address with its verdict and is run against a
 * fixed host list, so these results do not depend on the build setting. The last test goes the
 * other way: it takes the configured hosts, builds an https address from each and expects it to be
 * accepted against that same list.
 */
#include "kit/origin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct OriginCase {
    const char* href;
    bool allowed;
};

// GoogleTest finds this through the namespace of OriginCase, so the two must stay together;
// otherwise a failing case is printed as raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.href; }

class PageOrigin : public testing::TestWithParam<OriginCase> {};

const std::vector<std::string> serviceHosts = {"example.com", "www.example.com", "cms.example.com"};

TEST_P(PageOrigin, OnlyTheServicesOwnHostsOverHttpOrHttps) {
    EXPECT_EQ(FB::isAllowedPage(GetParam().href, serviceHosts), GetParam().allowed) << GetParam().href;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageOrigin,
    testing::Values(OriginCase{"https://www.example.com/page.html", true},
                    OriginCase{"http://example.com", true},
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
        // The index keeps the names unique, as GoogleTest requires: the first row is allowed0, the
        // sixth refused5.
        return (info.param.allowed ? "allowed" : "refused") + std::to_string(info.index);
    });

TEST(AllowedDomains, TheBuildSettingIsSplitIntoHosts) {
    const auto& domains = FB::allowedDomains();
    // With an empty list the loop below would pass without checking a single host.
    ASSERT_FALSE(domains.empty());
    for (const auto& host : domains) {
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(host.find(';'), std::string::npos);
        EXPECT_TRUE(FB::isAllowedPage("https://" + host + "/", domains)) << host;
    }
}

}  // namespace

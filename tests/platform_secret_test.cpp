// The secret text leaves nothing of a PIN in the room it gives up. A short text lives inside
// the string object, where no allocator sees it: moving it, growing it past that room or
// replacing it by a shorter one would leave the PIN in the object's own bytes, which the test
// reads. What moves to the heap is the allocator's to wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace {

using platform::SecretWide;

constexpr std::u16string_view kPin = u"1357924";  // short enough to live in the object

// Whether the object representation of text holds any three characters of the PIN in a row:
// a moved-from standard string keeps all but the first, one that grew keeps those its room
// counter did not overwrite.
bool objectHoldsPin(const SecretWide& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&text);
    for (std::size_t at = 0; at + 3 <= kPin.size(); ++at) {
        const auto* piece = reinterpret_cast<const unsigned char*>(kPin.data() + at);
        if (std::search(bytes, bytes + sizeof text, piece, piece + 3 * sizeof(char16_t)) !=
            bytes + sizeof text)
            return true;
    }
    return false;
}

struct Case {
    const char* name;
    std::function<void(SecretWide&)> step;
    std::u16string_view after;  // what the text reads afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SecretWideTest : public ::testing::TestWithParam<Case> {};

TEST_P(SecretWideTest, LeavesNoPinInTheObject) {
    SecretWide text(kPin);
    ASSERT_TRUE(objectHoldsPin(text)) << "the PIN lives in the object to begin with";
    GetParam().step(text);
    EXPECT_FALSE(objectHoldsPin(text));
    EXPECT_EQ(text.view(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SecretWideTest,
    ::testing::Values(
        Case{"MovedFrom",
             [](SecretWide& text) {
                 const SecretWide moved(std::move(text));
                 ASSERT_EQ(moved.view(), kPin);
             },
             u""},
        Case{"MoveAssignedFrom",
             [](SecretWide& text) {
                 SecretWide moved;
                 moved = std::move(text);
                 ASSERT_EQ(moved.view(), kPin);
             },
             u""},
        Case{"GrownBeyondTheObject",
             [](SecretWide& text) { text.append(u"0123456789"); },
             u"13579240123456789"},
        Case{"ReplacedByAShorterText", [](SecretWide& text) { text = u"80"; }, u"80"},
        Case{"Shortened", [](SecretWide& text) { text.resize(1); }, u"1"},
        Case{"Cleared", [](SecretWide& text) { text.clear(); }, u""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

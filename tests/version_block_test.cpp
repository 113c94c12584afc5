// The version block as the resource compiler built it: the fixed part and the strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Little-endian reads by absolute file offset. A read past the end throws, which the test
// framework reports as a failure of the running test.
class Bytes {
public:
    explicit Bytes(std::string data) : data_(std::move(data)) {}
    std::size_t size() const { return data_.size(); }
    std::uint32_t u16(std::size_t at) const {
        check(at, 2);
        // The casts to unsigned char keep a byte such as 0xFF from being sign-extended and filling
        // the upper bits of the result.
        return static_cast<unsigned char>(data_[at]) | static_cast<unsigned char>(data_[at + 1]) << 8;
    }
    // The low half comes first: BD 04 EF FE gives 0x04BD and 0xFEEF, joined to 0xFEEF04BD.
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
    // A zero-terminated UTF-16 text of ASCII characters; at moves past it.
    std::string text(std::size_t& at) const {
        std::string out;
        // A missing terminator runs into the bounds check and throws rather than looping on.
        for (std::uint32_t c; (c = u16(at)) != 0; at += 2) out += static_cast<char>(c);
        at += 2;
        return out;
    }

private:
    void check(std::size_t at, std::size_t n) const {
        // The first test must come first: it keeps the unsigned subtraction from wrapping.
        // Comparing the rest with n also avoids an overflow in at + n.
        if (at > data_.size() || data_.size() - at < n) throw std::out_of_range("beyond the resource");
    }
    std::string data_;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One node of the version tree: wLength, wValueLength, wType, key, value, children.
struct Node {
    std::string key;
    // An offset into the whole file, not into the node, so it can be passed straight to Bytes.
    std::size_t value = 0;
    std::size_t valueLength = 0;  // in bytes
    bool isText = false;
    std::vector<Node> children;
};

// Reads a node and, by recursion, its children. For the root the header takes 6 bytes and the key
// with its zero 32, so the value starts at 38 rounded up to 40; its 52 bytes end at 92, where the
// first child begins.
Node readNode(const Bytes& b, std::size_t at) {
    const std::size_t end = at + b.u16(at);
    Node node;
    node.valueLength = b.u16(at + 2);
    node.isText = b.u16(at + 4) == 1;
    // For text the stored length counts UTF-16 units, so it is doubled to get bytes.
    if (node.isText) node.valueLength *= 2;
    std::size_t pos = at + 6;
    node.key = b.text(pos);
    pos = align4(pos);
    node.value = pos;
    pos = align4(pos + node.valueLength);
    // Rounding up after the last child can carry pos beyond end, so the loop tests for less-than,
    // not for equality.
    while (pos < end) {
        node.children.push_back(readNode(b, pos));
        pos = align4(pos + b.u16(pos));
    }
    return node;
}

// The RT_VERSION resource 1 of the .res file: entries of a header and aligned data.
std::size_t findVersionResource(const Bytes& b, std::uint32_t& language) {
    for (std::size_t at = 0; at + 8 <= b.size();) {
        const std::uint32_t dataSize = b.u32(at), headerSize = b.u32(at + 4);
        // 0xFFFF marks a numeric identifier, with the number in the next word. Type and name then
        // take four bytes each, which is what puts the language at offset 22.
        const bool versionType = b.u16(at + 8) == 0xFFFF && b.u16(at + 10) == 16;
        const bool idOne = b.u16(at + 12) == 0xFFFF && b.u16(at + 14) == 1;
        if (versionType && idOne) {
            language = b.u16(at + 22);
            return at + headerSize;
        }
        // The sizes leave out the padding between entries, so the next header is found by rounding
        // up.
        at = align4(at + headerSize + dataSize);
    }
    // Zero can stand for "not found" because resource data follows a header and so doesn't start
    // at offset 0.
    return 0;
}

TEST(VersionBlock, FixedPartAndStrings) {
    std::ifstream in(VEDORO_VERSION_RES_FILE, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const Bytes b(s.str());
    std::uint32_t language = 0;
    const std::size_t at = findVersionResource(b, language);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(language, 0x0409u);
    const Node root = readNode(b, at);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.valueLength, 52u);
    const std::uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, 0x00010000, 0x00000004, 0x00010000, 0x00000004,
                                     0x3F, 0, 4, 2, 0, 0, 0};
    for (std::size_t i = 0; i < 13; ++i) {
        if (i == 1) continue;  // the structure's own version
        EXPECT_EQ(b.u32(root.value + 4 * i), fixed[i]) << "field " << i;
    }
    ASSERT_EQ(root.children.size(), 2u);
    const Node& strings = root.children[0];
    EXPECT_EQ(strings.key, "StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    // The key joins language and code page in hex: 0409 and 04e4, which is 1252. The Translation
    // value at the end must name the same pair.
    EXPECT_EQ(strings.children[0].key, "040904e4");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", ""},  // the publisher's, checked for presence below
        {"FileDescription", "Tessor CMS Plugin"},
        {"FileVersion", "1.0.0.4"},
        {"LegalCopyright", ""},
        {"InternalName", "vedoro"},
        {"OriginalFilename", "vedoro"},
        {"ProductName", "vexa"},
        {"ProductVersion", "1.0.0.4"},
        {"FileExtents", ""},
        {"FileOpenName", "vexa"},
        {"MIMEType", "application/x-vexa"},
    };
    const auto& table = strings.children[0].children;
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(table[i].key, expected[i].first);
        std::size_t pos = table[i].value;
        // An empty value may have no terminator of its own, so reading text there could run into
        // the next node.
        const std::string value = table[i].valueLength == 0 ? std::string() : b.text(pos);
        if (i == 0 || i == 3)
            EXPECT_FALSE(value.empty());
        else
            EXPECT_EQ(value, expected[i].second);
    }
    const Node& vars = root.children[1];
    EXPECT_EQ(vars.key, "VarFileInfo");
    ASSERT_EQ(vars.children.size(), 1u);
    EXPECT_EQ(vars.children[0].key, "Translation");
    ASSERT_EQ(vars.children[0].valueLength, 4u);
    EXPECT_EQ(b.u16(vars.children[0].value), 0x0409u);
    EXPECT_EQ(b.u16(vars.children[0].value + 2), 1252u);
}

}  // namespace

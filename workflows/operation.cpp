#include "workflows/operation.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/text.h"
#include "workflows/result_codes.h"

namespace workflows {
namespace {

using platform::text::CP_ACP;
using platform::text::CP_UTF8;

// caPrefix holds two bare UTF-16 units with no terminator, so it has to be compared unit by unit
// and never read as a string.
struct FamilyRule {
    const char* family;
    char16_t caPrefix[2];
    int mismatch;
};

// In the order the families are tried; the first that matches decides.
constexpr FamilyRule kFamilyRules[] = {
    {"TP", {u'N', u'P'}, OP_ERR_CANAME_NP}, {"GP", {u'N', u'P'}, OP_ERR_CANAME_NP},
    {"MT", {u'M', u'N'}, OP_ERR_CANAME_MN}, {"MG", {u'M', u'N'}, OP_ERR_CANAME_MN},
    {"GC", {u'G', u'C'}, OP_ERR_CANAME_GC}, {"XC", {u'X', u'C'}, OP_ERR_CANAME_XC},
};

}  // namespace

// The order of the tests keeps a short serial in bounds: for "" the first comparison already fails
// at the terminator, so serialText[1] is not read.
bool hasSerialFamily(const char* serialText, const char* family) {
    return serialText != nullptr && serialText[0] == family[0] && serialText[1] == family[1];
}

std::ptrdiff_t findSpace(std::u16string_view text) {
    std::size_t at = text.find(u' ');
    return at == std::u16string_view::npos ? -1 : static_cast<std::ptrdiff_t>(at);
}

int checkPinFormat(std::u16string_view pin) {
    // The size counts UTF-16 units, so a character stored as a surrogate pair counts twice.
    if (pin.size() < 6 || pin.size() > 8) return OP_ERR_PIN_FORMAT;
    if (findSpace(pin) != -1) return OP_ERR_PIN_FORMAT;
    return OP_OK;
}

bool isKnownSerialFamily(const char* serialText) {
    for (const FamilyRule& rule : kFamilyRules)
        if (hasSerialFamily(serialText, rule.family)) return true;
    return false;
}

int checkCardAgainstCaName(const char* serialText, std::u16string_view caname) {
    for (const FamilyRule& rule : kFamilyRules) {
        if (!hasSerialFamily(serialText, rule.family)) continue;
        // The size is tested first because indexing a string_view is unchecked. Serial "MT..."
        // with caname "NP1" gives OP_ERR_CANAME_MN, as does an empty caname.
        bool fits =
            caname.size() >= 2 && caname[0] == rule.caPrefix[0] && caname[1] == rule.caPrefix[1];
        return fits ? OP_OK : rule.mismatch;
    }
    return OP_ERR_UNSUPPORTED_CARD;
}

int toAnsi(std::u16string_view text, AnsiText* ansi) {
    ansi->reset();
    // Converted with its terminator, as one zero-terminated text.
    const platform::SecretWide terminated(text.substr(0, text.find(u'\0')));
    int size = platform::text::wideToMultiByte(CP_ACP, terminated.c_str(), -1, nullptr, 0);
    if (size <= 0) return -1;
    AnsiText buffer = platform::makeSecretArray<char>(static_cast<std::size_t>(size));
    if (!buffer) return -1;
    int written =
        platform::text::wideToMultiByte(CP_ACP, terminated.c_str(), -1, buffer.get(), size);
    if (written <= 0) return -1;
    *ansi = std::move(buffer);
    return written;
}

int utf8ToWide(const char* utf8, std::unique_ptr<char16_t[]>* wide) {
    wide->reset();
    if (utf8 == nullptr) return -1;
    int count = platform::text::multiByteToWide(CP_UTF8, utf8, -1, nullptr, 0);
    if (count <= 0) return -1;
    if (static_cast<std::uint64_t>(count) * sizeof(char16_t) > UINT32_MAX) return -1;
    std::unique_ptr<char16_t[]> buffer(
        new (std::nothrow) char16_t[static_cast<std::size_t>(count)]);
    if (!buffer) return -1;
    int written = platform::text::multiByteToWide(CP_UTF8, utf8, -1, buffer.get(), count);
    if (written <= 0) return -1;
    *wide = std::move(buffer);
    return written;
}

}  // namespace workflows

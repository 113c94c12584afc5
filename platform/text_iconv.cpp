#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::text {
namespace {

thread_local unsigned currentThreadCodePage = 0;

// The texts converted here include PINs: every scratch copy is wiped before it is freed.
using Scratch = std::vector<char, WipingAllocator<char>>;

std::string lookUpProcessCodeset() {
    // The process locale as the environment gives it; setlocale() is the
    // embedding program's business, so it is not called here.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
    // The returned name may belong to the locale, so it is copied before freelocale.
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return codeset.empty() ? std::string("ANSI_X3.4-1968") : codeset;
}

// newlocale() reads the locale's files on every call, and every conversion asks; the answer
// changes only with the variables it is chosen by.
std::string processCodeset() {
    std::string key;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) {
        const char* value = std::getenv(name);
        // The "=" keeps a variable set to nothing apart from an unset one, and the zero after each
        // entry keeps neighbouring values from running together.
        key += value ? "=" + std::string(value) : std::string("unset");
        key += '\0';
    }
    static std::mutex lock;
    static std::string cachedKey, cachedCodeset;
    std::lock_guard<std::mutex> guard(lock);
    // An empty codeset marks the first call, as lookUpProcessCodeset never returns one. The result
    // is copied out while the lock is still held.
    if (cachedCodeset.empty() || key != cachedKey) {
        cachedCodeset = lookUpProcessCodeset();
        cachedKey = std::move(key);
    }
    return cachedCodeset;
}

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvPtr openIconv(const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // iconv_open reports failure as -1, not null. It is turned into null here so that callers can
    // test the pointer and iconv_close never gets -1.
    if (cd == reinterpret_cast<iconv_t>(-1)) return IconvPtr(nullptr);
    return IconvPtr(cd);
}

// Runs one conversion, replacing what cannot be converted; false for an unknown codeset.
bool convert(const std::string& to, const std::string& from, const char* in, size_t inLen,
             size_t badInputStep, const char* replacement, size_t replacementLen, Scratch& out,
             bool* replaced) {
    IconvPtr cd = openIconv(to, from);
    if (!cd) return false;
    out.clear();
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLen;
    char chunk[256];
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof chunk;
        size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        int error = rc == static_cast<size_t>(-1) ? errno : 0;
        out.insert(out.end(), chunk, outPtr);
        if (error == 0 || error == E2BIG) continue;
        // EILSEQ or EINVAL: one unit that has no form in the target, or a broken sequence.
        size_t step = badInputStep < inLeft ? badInputStep : inLeft;
        if (badInputStep == 2 && inLeft >= 4) {
            // A valid surrogate pair the target lacks counts as one character.
            unsigned hi =
                static_cast<unsigned char>(inPtr[0]) | static_cast<unsigned char>(inPtr[1]) << 8;
            unsigned lo =
                static_cast<unsigned char>(inPtr[2]) | static_cast<unsigned char>(inPtr[3]) << 8;
            if (hi >= 0xD800 && hi < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) step = 4;
        }
        inPtr += step;
        inLeft -= step;
        out.insert(out.end(), replacement, replacement + replacementLen);
        if (replaced) *replaced = true;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.insert(out.end(), chunk, outPtr);
    wipe(chunk);
    return true;
}

constexpr char kUtf16[] = "UTF-16LE";

}  // namespace

std::string codesetOf(unsigned codePage) {
    switch (codePage) {
    case CP_ACP: return processCodeset();
    case CP_THREAD_ACP:
        return currentThreadCodePage == 0 ? processCodeset() : codesetOf(currentThreadCodePage);
    case CP_UTF8: return "UTF-8";
    case CP_BIG5: return "CP950";
    default: {
        std::string name = "CP" + std::to_string(codePage);
        if (!openIconv(kUtf16, name)) return {};
        return name;
    }
    }
}

void setThreadCodePage(unsigned codePage) {
    // Both constants are stored as 0; keeping CP_THREAD_ACP itself would make codesetOf call
    // itself without end. Other numbers are not checked here, so an unknown one shows only when a
    // conversion fails.
    currentThreadCodePage = (codePage == CP_ACP || codePage == CP_THREAD_ACP) ? 0 : codePage;
}

unsigned threadCodePage() { return currentThreadCodePage; }

int wideToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstRoom,
                    bool* usedDefault) {
    if (usedDefault) *usedDefault = false;
    if (src == nullptr || dstRoom < 0 || srcLen < -1) return 0;
    size_t units =
        srcLen == -1 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(srcLen);
    if (units == 0 || units > static_cast<size_t>(INT_MAX) / 2) return 0;
    std::string codeset = codesetOf(codePage);
    if (codeset.empty()) return 0;
    Scratch le(units * 2);
    for (size_t i = 0; i < units; ++i) {
        le[2 * i] = static_cast<char>(src[i] & 0xFF);
        le[2 * i + 1] = static_cast<char>(src[i] >> 8);
    }
    Scratch out;
    // UTF-8 has a form for every character; only broken surrogates are replaced there.
    const char* repl = codePage == CP_UTF8 ? "\xEF\xBF\xBD" : "?";
    if (!convert(codeset, kUtf16, le.data(), le.size(), 2, repl, std::strlen(repl), out,
                 usedDefault))
        return 0;
    if (out.size() > static_cast<size_t>(INT_MAX)) return 0;
    int needed = static_cast<int>(out.size());
    if (dstRoom == 0) return needed;
    if (dst == nullptr || dstRoom < needed) return 0;
    std::memcpy(dst, out.data(), out.size());
    return needed;
}

int multiByteToWide(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstRoom) {
    if (src == nullptr || dstRoom < 0 || srcLen < -1) return 0;
    size_t bytes = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    if (bytes == 0) return 0;
    std::string codeset = codesetOf(codePage);
    if (codeset.empty()) return 0;
    Scratch out;
    // The replacement is U+FFFD with its low byte first, since convert copies it unchanged into
    // UTF-16LE output.
    if (!convert(kUtf16, codeset, src, bytes, 1, "\xFD\xFF", 2, out, nullptr)) return 0;
    size_t units = out.size() / 2;
    if (units > static_cast<size_t>(INT_MAX)) return 0;
    int needed = static_cast<int>(units);
    if (dstRoom == 0) return needed;
    if (dst == nullptr || dstRoom < needed) return 0;
    for (size_t i = 0; i < units; ++i)
        dst[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                       static_cast<unsigned char>(out[2 * i + 1]) << 8);
    return needed;
}

namespace {

// A whole-string conversion into Out by convert (size query, then the conversion), written
// straight into the result.
template <class Out, class In, class Convert>
Out convertWhole(unsigned codePage, In text, Convert convert) {
    Out out;
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return out;
    const int length = static_cast<int>(text.size());
    const int n = convert(codePage, text.data(), length, nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    convert(codePage, text.data(), length, out.data(), n);
    return out;
}

// wideToMultiByte without its report of default characters.
int toMultiByteInto(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstRoom) {
    return wideToMultiByte(codePage, src, srcLen, dst, dstRoom);
}

}  // namespace

std::string toMultiByte(unsigned codePage, std::u16string_view text) {
    return convertWhole<std::string>(codePage, text, toMultiByteInto);
}

std::u16string toWide(unsigned codePage, std::string_view text) {
    return convertWhole<std::u16string>(codePage, text, multiByteToWide);
}

SecretText toMultiByteSecret(unsigned codePage, std::u16string_view text) {
    return convertWhole<SecretText>(codePage, text, toMultiByteInto);
}

SecretWide toWideSecret(unsigned codePage, std::string_view text) {
    return convertWhole<SecretWide>(codePage, text, multiByteToWide);
}

}  // namespace platform::text

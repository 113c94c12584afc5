#include "platform/card_types.h"

#include "platform/fd.h"

#include <PCSC/pcsclite.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::card_types {
namespace {

constexpr std::size_t kMaxAtr = 33;  // ISO 7816-3

// One line per card type: name, TAB, ATR in hex, TAB, mask in hex.
std::string toHex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Takes digits in either case, though toHex writes capitals. On false, out may hold the bytes
// decoded so far.
bool fromHex(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            char c = text[k];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
            if (d < 0) return false;
            // For "3B", v goes from 3 to 3 * 16 + 11 = 59, which is 0x3B.
            v = v * 16 + d;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

bool parseLine(const std::string& line, CardType& type) {
    std::size_t t1 = line.find('\t');
    // A tab at position 0 means an empty name, which validName would not have let in.
    if (t1 == std::string::npos || t1 == 0) return false;
    std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return false;
    type.name = line.substr(0, t1);
    if (!fromHex(line.substr(t1 + 1, t2 - t1 - 1), type.atr)) return false;
    if (!fromHex(line.substr(t2 + 1), type.mask)) return false;
    // cardNameForAtr indexes the mask by the ATR's positions, so records with unequal lengths must
    // not get past here.
    return !type.atr.empty() && type.atr.size() <= kMaxAtr && type.atr.size() == type.mask.size();
}

bool validName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    // A tab or newline in a name would break the line format. The cast matters where char is
    // signed: UTF-8 bytes from 0x80 up would be negative there and count as control characters.
    for (const char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    return true;
}

// HOME, else the user's entry in the user database; empty when neither names a directory.
// Never a shared directory in its place: others could plant files there.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(2 * buffer.size());
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The new store's file, removed unless it was renamed over the store.
struct TempFile {
    std::string path;
    bool renamed = false;
    ~TempFile() {
        if (!path.empty() && !renamed) unlink(path.c_str());
    }
};

// Whether dir is a directory of this user's. In anyone else's, its owner could replace
// the store or its new file between our steps.
bool ownDirectory(const std::filesystem::path& dir) {
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Writes the records to a new file beside the store and renames it over the store, so a
// reader sees the old file or the new one, never a half-written one. The new file gets an
// unpredictable name and is created exclusively without following a link, so nothing
// planted beside the store is written through; it is readable by the user alone.
bool writeStore(const std::string& path, const std::vector<CardType>& types) {
    if (path.empty()) return false;
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ownDirectory(dir)) return false;

    std::string text;
    for (const CardType& t : types)
        text += t.name + '\t' + toHex(t.atr) + '\t' + toHex(t.mask) + '\n';
    TempFile temp{path + ".XXXXXX"};
    const Fd file(mkostemp(temp.path.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
        temp.path.clear();
        return false;
    }
    if (fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), text) || fsync(file.get()) != 0)
        return false;
    if (rename(temp.path.c_str(), path.c_str()) != 0) return false;
    temp.renamed = true;
    return true;
}

}  // namespace

std::string storePath() {
    if (const char* explicitPath = std::getenv("VEDORO_CARD_TYPES"); explicitPath && *explicitPath)
        return explicitPath;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/vedoro/card-types";
    const std::string home = homeDirectory();
    if (home.empty()) return {};
    return home + "/.local/share/vedoro/card-types";
}

std::vector<CardType> listCardTypes() {
    std::vector<CardType> types;
    // A store that does not exist yet gives a failed stream, so the loop never runs and the list
    // is empty.
    std::ifstream in(storePath());
    std::string line;
    while (std::getline(in, line)) {
        CardType type;
        if (parseLine(line, type)) types.push_back(std::move(type));
    }
    return types;
}

long introduceCardType(const char* name, const unsigned char* atr, const unsigned char* mask,
                       std::size_t atrLength) {
    if (!validName(name) || atr == nullptr || mask == nullptr || atrLength == 0 ||
        atrLength > kMaxAtr)
        return SCARD_E_INVALID_PARAMETER;
    CardType introduced{name, {atr, atr + atrLength}, {mask, mask + atrLength}};

    std::vector<CardType> types = listCardTypes();
    bool replaced = false, changed = false;
    for (CardType& t : types) {
        if (t.name == introduced.name) {
            changed = changed || t.atr != introduced.atr || t.mask != introduced.mask;
            t = introduced;
            replaced = true;
        }
    }
    if (!replaced) types.push_back(introduced);
    // The card dialog introduces the same types on every run: the store stays as it is.
    if (replaced && !changed) return SCARD_S_SUCCESS;

    return writeStore(storePath(), types) ? SCARD_S_SUCCESS : SCARD_F_INTERNAL_ERROR;
}

std::string cardNameForAtr(const unsigned char* atr, std::size_t atrLength) {
    if (atr == nullptr) return {};
    for (const CardType& t : listCardTypes()) {
        if (t.atr.size() != atrLength) continue;
        bool match = true;
        // With stored ATR 3B 60 and mask FF F0, a card's 3B 65 matches, since 65 AND F0 is 60; 3B
        // 75 gives 70 and does not.
        for (std::size_t i = 0; i < atrLength && match; ++i)
            match = (atr[i] & t.mask[i]) == t.atr[i];
        if (match) return t.name;
    }
    return {};
}

}  // namespace platform::card_types

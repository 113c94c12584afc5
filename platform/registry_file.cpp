/*
 * Keeps a registry hive as a tree of keys in memory and stores it as a UTF-16 file in the registry
 * export format. Hive::load takes the writers' lock, reads the file and rebuilds the tree through
 * Key's own create and set calls. saveHives compares each hive with the text remembered at load,
 * writes the changed ones to temporary files and renames them into place, undoing earlier renames
 * when a later one fails. The lock has to be held from load to save, because a saved file replaces
 * everything that was there.
 */
#include "platform/registry.h"

#include "platform/ascii.h"
#include "platform/fd.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>
#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace platform::registry {
namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
// Key names longer than this are refused by Windows as well.
constexpr std::size_t kMaxKeyName = 255;
// Windows nests keys at most this deep; a file with deeper ones is not one of ours.
constexpr std::size_t kMaxDepth = 512;

// The file is UTF-16 with a line per key and value: text in any other form would not come
// back as it went in (the writer turns bytes that are not UTF-8 into U+FFFD, which is longer).
// The reader builds its tree through the same calls, so it takes exactly this too.
bool storable(std::string_view text) {
    // Compared as unsigned, since bytes from 0x80 up are negative where char is signed and would
    // miss the ranges below.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned lead = byte(i);
        // The export has no escape for these, and the reader would take a line feed as the end of
        // the entry.
        if (lead == 0 || lead == '\r' || lead == '\n') return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms. The euro sign,
        // E2 82 AC, takes the next branch with length 3.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // The length test comes first and guards the reads of the later bytes.
        if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        i += length;
    }
    return true;
}

// The result has at least one element: an empty path gives one empty name, and a trailing
// backslash adds one at the end. Key::create refuses empty names, so Key::open finds none.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('\\', start);
        names.push_back(path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return names;
        start = end + 1;
    }
}

// The export format quotes strings with backslash escapes for backslash and quote.
std::string exportQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// Writes a key's section, then its subkeys depth first. A subkey without values still gets its
// bracket line, or it would be missing after a reload. The root exists anyway, so it is skipped
// when it has no values.
void exportKey(const Key& key, const std::string& path, bool isRoot, std::string& out) {
    const auto values = key.valueNames();
    if (!isRoot || !values.empty()) {
        out += "[" + path + "]\r\n";
        for (const std::string& name : values) {
            out += name.empty() ? std::string("@") : exportQuoted(name);
            out += '=';
            // The name was just listed by this same key, so the lookup does not return null.
            const Value& value = *key.value(name);
            if (const auto* text = std::get_if<std::string>(&value)) {
                out += exportQuoted(*text);
            } else {
                // The prefix, eight digits and the terminator need 15 bytes.
                char number[16];
                std::snprintf(number, sizeof number, "dword:%08x",
                              static_cast<unsigned>(std::get<std::uint32_t>(value)));
                out += number;
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    std::string subkeyPath = path + "\\";
    for (const std::string& name : key.subkeyNames()) {
        // Cuts off the previous sibling's name but keeps the backslash, so one buffer serves them
        // all.
        subkeyPath.resize(path.size() + 1);
        subkeyPath += name;
        exportKey(*key.open(name), subkeyPath, false, out);
    }
}

// Reads a quoted string at text[pos] (pos at the opening quote); false when it is not closed.
bool readQuoted(std::string_view text, std::size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"') return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= text.size()) return false;
            c = text[pos];
            // Only the two escapes that exportQuoted writes are known: a\\b is read as a\b, while
            // a\b is refused.
            if (c != '\\' && c != '"') return false;
        }
        out += c;
    }
    return false;
}

// One value line: @=... or "name"=..., with a quoted string or dword:xxxxxxxx.
bool parseValueLine(std::string_view line, Key& key) {
    // The caller skips empty lines, so line[0] exists.
    std::size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!readQuoted(line, pos, name) || name.empty()) {
        // An empty quoted name is refused as well, because the default value is written as @.
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    if (pos < line.size() && line[pos] == '"') {
        std::string text;
        if (!readQuoted(line, pos, text) || pos != line.size()) return false;
        return key.setString(name, text) == S_OK;
    }
    constexpr std::string_view kDword = "dword:";
    const std::string_view rest = line.substr(pos);
    // The length must be exactly 14, which leaves eight digits for the loop, as many as number can
    // hold.
    if (rest.size() != kDword.size() + 8 || rest.substr(0, kDword.size()) != kDword) return false;
    std::uint32_t number = 0;
    for (char c : rest.substr(kDword.size())) {
        const char* digits = "0123456789abcdef";
        const char* at = std::strchr(digits, ascii::lower(c));
        // strchr also matches the terminating zero of digits, so a NUL character has to be ruled
        // out separately.
        if (c == 0 || at == nullptr) return false;
        // For dword:0000001f the last two steps give 1, then 1 << 4 | 15 = 31.
        number = number << 4 | static_cast<std::uint32_t>(at - digits);
    }
    return key.setNumber(name, number) == S_OK;
}

// Fills tree from exported text and stops with false at the first malformed line, leaving a
// partial tree for the caller to discard. A key listed twice is merged, and a repeated value takes
// the later data.
bool parseExport(std::string_view text, Root root, Key& tree) {
    const std::string prefix = rootName(root);
    Key* current = nullptr;
    bool headerSeen = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a line feed is still read; start then lies past the end and stops
        // the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;
        if (!headerSeen) {
            if (line != kHeader) return false;
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            // A lone opening bracket fails here too, so the line has at least two characters and
            // the subtraction below does not wrap.
            if (line.back() != ']') return false;
            const std::string_view path = line.substr(1, line.size() - 2);
            if (!ascii::startsWithNoCase(path, prefix)) return false;
            if (path.size() == prefix.size()) {
                current = &tree;
            } else {
                // Tells a subkey from a longer name with the same beginning, such as
                // HKEY_CURRENT_USERS. The index is valid because path is longer than prefix here.
                if (path[prefix.size()] != '\\') return false;
                current = tree.create(path.substr(prefix.size() + 1));
                if (current == nullptr) return false;
            }
            continue;
        }
        if (current == nullptr || !parseValueLine(line, *current)) return false;
    }
    // Text that holds no header, such as an empty file body, is not a hive.
    return headerSeen;
}

// Requires the byte order mark FF FE and an even length. The ok flag is needed because an empty
// result can also come from a file with nothing after the mark.
std::string fromUtf16File(const std::string& bytes, bool& ok) {
    ok = bytes.size() >= 2 && bytes.size() % 2 == 0 &&
         static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (!ok) return {};
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    // Each unit is built from its bytes, low one first, whatever the byte order of the machine: 41
    // 00 gives 0x0041.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                        static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return text::toMultiByte(text::CP_UTF8, wide);
}

std::string toUtf16File(const std::string& utf8) {
    const std::u16string wide = text::toWide(text::CP_UTF8, utf8);
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * wide.size());
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Errors without a closer match become kCannotWrite, even when load met them while reading.
HRESULT fromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR: return kPathNotFound;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return kCannotWrite;
    }
}

// A written temporary file; removed unless it was renamed over its hive. The backup is a
// second name of the hive's old file while the renames run.
struct PendingFile {
    std::string temp;
    std::string target;
    std::string backup;
    // Once set, nothing is left under the temp name for the destructor to remove. It stays set
    // after putBack for the same reason.
    bool renamed = false;
    ~PendingFile() {
        if (!temp.empty() && !renamed) unlink(temp.c_str());
        if (!backup.empty()) unlink(backup.c_str());
    }

    // Keeps the old file under the backup name; none is needed where there is no old file.
    HRESULT keepOld() {
        // Built on the unique name from mkostemp, so a clash is unlikely. A hard link leaves the
        // hive under its own name, so it does not vanish in the meantime.
        const std::string name = temp + ".old";
        if (link(target.c_str(), name.c_str()) == 0) {
            backup = name;
            return S_OK;
        }
        return errno == ENOENT ? S_OK : fromErrno(errno);
    }

    // After the rename: the old file goes back in its place, or the new one goes.
    void putBack() {
        if (backup.empty()) {
            // An empty backup means that keepOld found no earlier file, so removing the new one
            // restores that state.
            unlink(target.c_str());
        } else if (rename(backup.c_str(), target.c_str()) == 0) {
            // The rename used up the backup name, so the destructor has nothing to unlink.
            backup.clear();
        }
    }
};

HRESULT makeParent(const std::string& path) {
    const std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fromErrno(ec.value());
    }
    return S_OK;
}

// Writes the bytes to a new file in the hive's own directory, because rename cannot cross file
// systems.
HRESULT writeTemp(const Hive& hive, const std::string& bytes, PendingFile& pending) {
    if (HRESULT hr = makeParent(hive.path()); hr != S_OK) return hr;
    std::string pattern = hive.path() + ".XXXXXX";
    // mkostemp puts the name it chose into pattern.
    const Fd file(mkostemp(pattern.data(), O_CLOEXEC));
    if (!file) return fromErrno(errno);
    // Recorded at once, so that PendingFile removes the file on any failure from here on.
    pending.temp = pattern;
    pending.target = hive.path();
    // The machine-wide hive is for every user to read; a user's own stays private.
    fchmod(file.get(), hive.rootKind() == Root::ClassesRoot ? 0644 : 0600);
    // The data is flushed before the later rename, or a crash could leave the hive's name on a
    // file whose contents never reached the disk.
    if (!writeAll(file.get(), bytes) || fsync(file.get()) != 0) return fromErrno(errno);
    return S_OK;
}

// Only absolute paths count: HOME first, then the password database. The result is empty when
// neither gives one.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) { return ascii::equalNoCase(a, b); }

const char* rootName(Root root) {
    return root == Root::ClassesRoot ? "HKEY_CLASSES_ROOT" : "HKEY_CURRENT_USER";
}

bool Key::NoCase::operator()(const std::string& a, const std::string& b) const {
    return ascii::lessNoCase(a, b);
}

Key* Key::open(std::string_view path) {
    // The cast is sound because this is not const here.
    return const_cast<Key*>(static_cast<const Key*>(this)->open(path));
}

// Null as soon as one level is missing. The pointer belongs to the tree and dies with the key or a
// parent of it.
const Key* Key::open(std::string_view path) const {
    const Key* key = this;
    for (std::string_view name : splitPath(path)) {
        const auto it = key->subkeys_.find(std::string(name));
        if (it == key->subkeys_.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Opens the path and makes the levels that are missing. All names are checked before the first is
// added, so a refusal leaves the tree as it was.
Key* Key::create(std::string_view path) {
    const auto names = splitPath(path);
    // Keys are not made deeper than kMaxDepth, so the difference does not wrap. Under a key at
    // depth 510, two more levels are accepted and three refused.
    if (names.size() > kMaxDepth - depth_) return nullptr;
    for (std::string_view name : names)
        if (name.empty() || name.size() > kMaxKeyName || !storable(name)) return nullptr;
    Key* key = this;
    for (std::string_view name : names) {
        auto& slot = key->subkeys_[std::string(name)];
        if (!slot) {
            slot = std::make_unique<Key>(std::string(name));
            slot->depth_ = key->depth_ + 1;
        }
        key = slot.get();
    }
    return key;
}

// Takes a single name, not a path, and drops the whole subtree; pointers into it dangle
// afterwards.
bool Key::remove(std::string_view name) { return subkeys_.erase(std::string(name)) > 0; }

// An empty name sets the default value. The checks come before the map is touched, so refused text
// leaves no blank entry behind.
HRESULT Key::setString(std::string_view name, std::string_view text) {
    if (!storable(name) || !storable(text)) return E_INVALIDARG;
    auto& slot = values_[std::string(name)];
    // Set once, so a later write under another spelling of the same name keeps the first one.
    if (slot.first.empty()) slot.first = std::string(name);
    slot.second = std::string(text);
    return S_OK;
}

HRESULT Key::setNumber(std::string_view name, std::uint32_t number) {
    if (!storable(name)) return E_INVALIDARG;
    auto& slot = values_[std::string(name)];
    if (slot.first.empty()) slot.first = std::string(name);
    slot.second = number;
    return S_OK;
}

const Value* Key::value(std::string_view name) const {
    const auto it = values_.find(std::string(name));
    return it == values_.end() ? nullptr : &it->second.second;
}

bool Key::removeValue(std::string_view name) { return values_.erase(std::string(name)) > 0; }

// These are copies, so a caller may change the key while going through them.
std::vector<std::string> Key::subkeyNames() const {
    std::vector<std::string> names;
    for (const auto& [name, key] : subkeys_) names.push_back(key->name());
    return names;
}

std::vector<std::string> Key::valueNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : values_) names.push_back(value.first);
    return names;
}

// Closing the descriptor lets the lock go.
struct Hive::WriterLock {
    Fd file;
};

Hive::Hive(Root root, std::string path)
    : root_(root), path_(std::move(path)), tree_(std::make_unique<Key>(rootName(root))) {}

// Defaulted here, after WriterLock is defined, because destroying the lock needs the complete
// type.
Hive::~Hive() = default;
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;

// Locks a file beside the hive, not the hive itself: a save renames a new file over the hive, and
// a lock on the replaced one would no longer keep others out. Waits until the current holder lets
// go.
HRESULT Hive::lock() {
    if (HRESULT hr = makeParent(path_); hr != S_OK) return hr;
    const std::string path = path_ + ".lock";
    // Not through a link, and not a FIFO or device that someone put in its place: opening
    // those could block or reach another file.
    Fd file(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 root_ == Root::ClassesRoot ? 0644 : 0600));
    if (!file) return fromErrno(errno);
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kCannotWrite;
    // A signal may interrupt the wait, which is no failure, so it is tried again.
    while (flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fromErrno(errno);
    lock_ = std::make_unique<WriterLock>(WriterLock{std::move(file)});
    return S_OK;
}

// Clears the old state first, so a failed load leaves an empty tree.
HRESULT Hive::load() {
    tree_ = std::make_unique<Key>(rootName(root_));
    loadedText_.clear();
    existed_ = false;
    if (path_.empty()) return kPathNotFound;
    // Taken before reading, so no other writer that uses the lock can change the file between this
    // load and the save. A failure is only remembered: a user who can read the hive but not lock
    // it can still load it, and saveHives returns the error if there is something to write.
    // Loading again keeps the lock already held.
    if (!lock_) lockResult_ = lock();
    const Fd file(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    // A hive without a file is simply empty, and existed_ stays false to tell saveHives so.
    if (!file) return (errno == ENOENT || errno == ENOTDIR) ? S_OK : fromErrno(errno);
    std::string bytes;
    if (const int error = readFile(file.get(), bytes); error != 0) return fromErrno(error);
    bool ok = false;
    const std::string text = fromUtf16File(bytes, ok);
    if (!ok || !parseExport(text, root_, *tree_)) {
        // Throws away the keys that were read before the bad line.
        tree_ = std::make_unique<Key>(rootName(root_));
        return kBadHiveFile;
    }
    existed_ = true;
    // Exported anew instead of keeping the text just read, so comments or another order in the
    // file do not count as a change.
    loadedText_ = exportText();
    return S_OK;
}

std::string Hive::exportText() const {
    std::string out = std::string(kHeader) + "\r\n\r\n";
    exportKey(*tree_, rootName(root_), true, out);
    return out;
}

// Works in three rounds: write each changed hive to a temporary file, keep the old files, rename.
// A failure in the first two rounds leaves the hive files as they were. Having nothing to write is
// a success.
HRESULT saveHives(const std::vector<Hive*>& hives) {
    // Sized once and not grown later, because renames holds pointers into it.
    std::vector<PendingFile> pending(hives.size());
    std::vector<std::string> texts(hives.size());
    std::vector<PendingFile*> renames;
    for (std::size_t i = 0; i < hives.size(); ++i) {
        Hive& hive = *hives[i];
        texts[i] = hive.exportText();
        const bool empty = hive.root().valueNames().empty() && !hive.root().hasSubkeys();
        // A hive that had a file is written when its text differs, even if it is now empty. One
        // that had none is written only if it holds something, so removing entries that never
        // existed creates no file.
        if (hive.existed_ ? texts[i] == hive.loadedText_ : empty) continue;
        if (hive.path().empty()) return kPathNotFound;
        // Only under the lock its load took: another writer's change in between would be lost.
        if (!hive.lock_) {
            if (hive.lockResult_ != S_OK) return hive.lockResult_;
            if (HRESULT hr = hive.lock(); hr != S_OK) return hr;
        }
        if (HRESULT hr = writeTemp(hive, toUtf16File(texts[i]), pending[i]); hr != S_OK) return hr;
        renames.push_back(&pending[i]);
    }
    // A rename that fails after others succeeded puts those back; the last one has nothing after
    // it.
    for (std::size_t k = 0; k + 1 < renames.size(); ++k)
        if (HRESULT hr = renames[k]->keepOld(); hr != S_OK) return hr;
    for (std::size_t k = 0; k < renames.size(); ++k) {
        if (rename(renames[k]->temp.c_str(), renames[k]->target.c_str()) != 0) {
            // Read before putBack runs, since its own calls may change errno. If the second rename
            // fails, k is 1 and only the first is put back.
            const HRESULT hr = fromErrno(errno);
            while (k-- > 0) renames[k]->putBack();
            return hr;
        }
        renames[k]->renamed = true;
    }
    // Done only after the last rename has succeeded, so that another save compares with what is
    // now on disk.
    for (std::size_t i = 0; i < hives.size(); ++i) {
        if (!pending[i].renamed) continue;
        hives[i]->existed_ = true;
        hives[i]->loadedText_ = texts[i];
    }
    return S_OK;
}

// A variable that is set and not empty overrides the built-in machine-wide path. The user's path
// follows XDG_CONFIG_HOME only if that is absolute, and otherwise lies under .config in the home
// directory.
std::string hivePath(Root root) {
    if (root == Root::ClassesRoot) {
        if (const char* path = std::getenv("VEDORO_MACHINE_REGISTRY");
            path != nullptr && path[0] != 0)
            return path;
        return VEDORO_MACHINE_REGISTRY;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        const std::string home = homeDirectory();
        // Without a home directory there is no path; Hive::load answers an empty one with
        // kPathNotFound.
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/vedoro/registry-user.reg";
}

}  // namespace platform::registry

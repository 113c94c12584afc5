// Registry store, in place of the Windows registry: a tree of keys per root, each key with a
// default value and named values (strings and 32-bit numbers). Key and value names are
// matched without regard to ASCII case and keep the case they were created with.
//
// A hive is one root kept in one file in the Windows registry export text format (UTF-16LE
// with a byte-order mark, CRLF, "Windows Registry Editor Version 5.00"), so the file can be
// imported on Windows as it is. Changes are made on a loaded copy and written with
// saveHives(): each file to a temporary file beside it first, then all renamed over their
// files, so a hive that cannot be written leaves every file as it was. Should a rename fail,
// the hives already renamed get their old files back (by renaming them back from a second
// name kept meanwhile; only if that too failed would one keep its new file).
//
// Writers of a hive take turns: load() takes the hive's lock (flock on the file "<hive>.lock"
// beside it, which stays there) and the Hive holds it until it is destroyed, so a load, its
// changes and its save are one step to every other writer, in this process or another. A
// process therefore keeps at most one Hive of a file at a time: a second one's load() waits
// for the first to be destroyed.
//
// Where the hives are (environment read when a path is asked for):
//   HKEY_CURRENT_USER  $XDG_CONFIG_HOME/vedoro/registry-user.reg, or ~/.config/vedoro/...
//   HKEY_CLASSES_ROOT  the machine-wide hive: $VEDORO_MACHINE_REGISTRY, or the build's
//                      VEDORO_MACHINE_REGISTRY setting
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::registry {

constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003);  // ERROR_PATH_NOT_FOUND
constexpr HRESULT kCannotWrite = static_cast<HRESULT>(0x8007001D);   // ERROR_WRITE_FAULT
// A hive file that is not in the export format; it is left as it is.
constexpr HRESULT kBadHiveFile = static_cast<HRESULT>(0x800703F7);  // ERROR_REGISTRY_CORRUPT

enum class Root { ClassesRoot, CurrentUser };

// Names match as the registry matches them: without regard to ASCII case.
bool sameName(std::string_view a, std::string_view b);

// The name the export format gives a root: "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER".
const char* rootName(Root root);

// A value: a string (REG_SZ) or a 32-bit number (REG_DWORD).
using Value = std::variant<std::string, std::uint32_t>;

class Key {
public:
    explicit Key(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // A subkey by a relative path of names separated by backslashes; null when absent.
    Key* open(std::string_view path);
    const Key* open(std::string_view path) const;
    // Opens the subkey, creating what is missing; null (and nothing created) for a path with
    // an empty name, a name of more than 255 bytes or one that is not text the file can
    // carry (below), or a key that would lie more than 512 levels below the hive's root.
    Key* create(std::string_view path);
    // Deletes the direct subkey with its whole subtree; false when there is none.
    bool remove(std::string_view name);

    // The empty name stands for the key's default value. A value name or string that is not
    // text the file can carry gives E_INVALIDARG, and the key stays as it was.
    //
    // Text the file can carry, in names and strings alike: valid UTF-8 without a zero, a
    // carriage return or a line feed. The store takes exactly what its reader takes back, so
    // whatever it accepts comes back from the file as it went in.
    HRESULT setString(std::string_view name, std::string_view text);
    HRESULT setNumber(std::string_view name, std::uint32_t number);
    const Value* value(std::string_view name) const;
    bool removeValue(std::string_view name);

    std::vector<std::string> subkeyNames() const;
    std::vector<std::string> valueNames() const;
    bool hasSubkeys() const { return !subkeys_.empty(); }

private:
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    friend class Hive;

    std::string name_;
    std::size_t depth_ = 0;  // levels below the root of its tree (a Key its constructor made)
    std::map<std::string, std::unique_ptr<Key>, NoCase> subkeys_;
    std::map<std::string, std::pair<std::string, Value>, NoCase> values_;  // by name, with its case
};

class Hive {
public:
    Hive(Root root, std::string path);
    ~Hive();
    Hive(Hive&&) noexcept;
    Hive& operator=(Hive&&) noexcept;

    // Takes the writers' lock, making missing directories, then reads the file; a file that
    // does not exist gives an empty hive. kBadHiveFile for a file not in the export format.
    // Where the lock cannot be had (a directory that cannot be made or written), the hive is
    // still read, and saveHives refuses to write it with the lock's error.
    HRESULT load();

    Root rootKind() const { return root_; }
    const std::string& path() const { return path_; }
    Key& root() { return *tree_; }
    const Key& root() const { return *tree_; }

    // The export text as UTF-8 (what saveHives writes, before UTF-16 encoding).
    std::string exportText() const;

private:
    friend HRESULT saveHives(const std::vector<Hive*>& hives);
    struct WriterLock;

    HRESULT lock();

    Root root_;
    std::string path_;
    std::unique_ptr<Key> tree_;
    std::string loadedText_;  // what the file held when loaded, to skip writing an unchanged hive
    bool existed_ = false;
    std::unique_ptr<WriterLock> lock_;
    HRESULT lockResult_ = S_OK;  // why load() could not take the lock
};

// Writes every hive that changed since it was loaded (temporary files first, then renames;
// missing directories are created). A hive left empty that had no file gets none. A hive
// never loaded takes its lock here, and is written whole over what its file holds.
HRESULT saveHives(const std::vector<Hive*>& hives);

// Where the hive of a root lives now; empty when it cannot be said (no home directory).
std::string hivePath(Root root);

}  // namespace platform::registry

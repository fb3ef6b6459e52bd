#pragma once
// The registry: a tree of keys per root, each key holding named values.
// Keys are paths of names joined by "\" ("Software\Kelmar\Orvana"; a leading
// or trailing "\" is ignored, the empty path is the root key itself). Key
// and value names compare ignoring case, Cyrillic letters included; a name
// keeps the spelling it was first created with.
//
// Every write is one transaction of its own, so a crash never leaves half a
// change behind, and two processes may use the same root at once (a writer
// waits a few seconds for another one to finish, never longer). Failures are
// reported through the results (false, none), never thrown; LastFailure and
// the failure of Open say why, so that a caller can tell a store it may not
// write from one that another program holds.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// The predefined roots, numbered as the uninstall record stores their handles.
enum class RegistryRoot : std::uint32_t {
    CurrentUser = 0x80000001,
    LocalMachine = 0x80000002,
};

// Value types, numbered as the registry numbers them. Each type is kept
// apart: a string is never read back as an expandable string or as bytes.
enum class RegistryType : std::uint32_t {
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ, stored as written (variables are not expanded)
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD: data holds its four bytes, least significant first
};

struct RegistryValue {
    RegistryType type = RegistryType::String;
    std::string data;  // UTF-8 text, or the bytes of a binary value

    bool operator==(const RegistryValue&) const = default;
};

// A REG_DWORD value of number.
inline RegistryValue DwordValue(std::uint32_t number) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return {RegistryType::Dword, bytes};
}

enum class RegistryAccess { Read, Write };

// What a deletion does with the keys it leaves with no values and no
// sub-keys: keeps them, or takes them too, the key of a deleted value and
// every parent that this leaves empty in turn (never the root key).
enum class EmptiedKeys { Keep, Delete };

// Why a store could not be opened or an operation on it did not run.
enum class RegistryFailure {
    None,          // it ran (its result may still be "not found")
    NotPermitted,  // this user may not use the store with that access
    Busy,          // another program held the store longer than the wait allows
    DiskFull,      // the disk that holds the store has no room for the change
    Unusable,      // the store is damaged, missing or cannot be written
};

// The file that holds a root's store: the user's in the configuration
// folder, the machine's below the system root. The machine's store and its
// lock are root's alone (mode 0600, in a folder of root's, 0755): another
// user can neither change the installations' values nor hold the store or
// its lock. Where the store is such a file (POSIX), every change of the
// machine's store also replaces a read-only copy beside it (mode 0644,
// "registry.sqlite.public"), which the machine's readers who may not read
// the store itself read instead.
std::filesystem::path RegistryStorePath(RegistryRoot root);

// The key below which the system lists the installed programs that its
// settings offer to remove, one sub-key per program
// ("Software\Microsoft\Windows\CurrentVersion\Uninstall" on Windows);
// empty where the system keeps no such list in its registry.
std::string UninstalledProgramsKey();

class Registry {
public:
    // Opens a root. Reading needs an existing store; writing creates the
    // store (and its folder) when missing and fails when this user may not
    // write there. None when the root cannot be opened with that access;
    // failure, when given, then says why. Root opening the machine's store
    // takes the modes of its files back to root's alone.
    static std::unique_ptr<Registry> Open(RegistryRoot root, RegistryAccess access, RegistryFailure* failure = nullptr);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    bool KeyExists(const std::string& key) const;
    // Creates the key with all missing parents; true when it exists afterwards.
    bool CreateKey(const std::string& key);
    // Deletes the key with every key and value below it; false for the root
    // key, a missing key or a store that cannot be written. The parents the
    // deletion leaves empty go with it when asked, in the same transaction
    // where the store has them, so that no stop between the two leaves an
    // empty key that no later run would take for the installation's.
    bool DeleteKey(const std::string& key, EmptiedKeys emptied = EmptiedKeys::Keep);

    // None when the key or the value does not exist or cannot be read.
    std::optional<RegistryValue> ReadValue(const std::string& key, const std::string& name) const;
    // Writes the value, creating its key (and the key's parents) when missing.
    bool WriteValue(const std::string& key, const std::string& name, const RegistryValue& value);
    // False when there was no such value, and then nothing else is deleted
    // whatever emptied says; false too when the store could not be changed
    // (where the deletions are not one transaction, the value may then be
    // gone while an emptied key stays).
    bool DeleteValue(const std::string& key, const std::string& name, EmptiedKeys emptied = EmptiedKeys::Keep);

    // Names of the key's values and of its direct sub-keys, ordered ignoring
    // case; none when the key does not exist or cannot be read.
    std::optional<std::vector<std::string>> ValueNames(const std::string& key) const;
    std::optional<std::vector<std::string>> SubKeys(const std::string& key) const;

    // The whole store as text sorted ignoring case, one "[key]" line per key
    // followed by its values as "name"=type:data (binary and DWORD data in
    // hex, as stored), so that tests can compare a store before and after a
    // task.
    std::string Dump() const;

    // Why the last operation above did not run; None when it ran, also
    // when its result was false or none because the key or value is not
    // there. A failed DeleteValue whose LastFailure is None found no value.
    RegistryFailure LastFailure() const;

    // True when the last change is in the store but the read-only copy
    // that other users read (where the store has one) could not be renewed:
    // the change itself succeeded, and the copy follows at the next change,
    // the next opening for writing included.
    bool CopyBehind() const;

private:
    struct Store;
    explicit Registry(std::unique_ptr<Store> store);
    std::unique_ptr<Store> store_;
};

}  // namespace orv::platform

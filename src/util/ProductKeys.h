#pragma once
// The installed application's folder keys in the registry, the test whether
// this user may write the maker's machine-wide key, and the writer of the
// registry values that content packets ask for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace orv {

// This system's own row of the maker's product table.
inline constexpr std::uint8_t kProductOrvana = 12;

// The product's registry key below a root ("\Software\Kelmar\Orvana");
// empty for a product this system does not know.
std::string ProductRegistryKey(std::uint8_t product);

// The product's entry in the system's list of installed programs
// (platform::UninstalledProgramsKey, "...\Uninstall\Orvana"); empty where
// the system keeps no such list, or for a product this system does not know.
std::string ProductProgramEntryKey(std::uint8_t product);

// NAME=VALUE lines of the string values of the product's key, from the
// current user's registry or else the machine's: a root's list counts only
// when it names both the application folder ("ORVRoot") and the database
// folder ("ORVData"). None when neither root has such a list; failure, when
// given, then says whether a store that is there could not be read (busy,
// damaged), so that "not installed" is never said for "not known".
std::optional<std::vector<std::string>> ReadProductFolderKeys(std::uint8_t product,
                                                              platform::RegistryFailure* failure = nullptr);

// Whether the maker's key (the product key without its last name) can be
// written under the machine's root. A store that another program holds, or
// that is damaged, says nothing about this user's rights: it is reported
// apart, so that the wizard of an administrator never takes it for a user
// without rights and quietly installs for one user only.
enum class MakerKeyAccess {
    Writable,
    NotPermitted,  // this user may not write the machine's store
    Unavailable,   // busy or unusable; the product number is unknown
};
MakerKeyAccess CanWriteMakerKey(std::uint8_t product);

// Registry key paths, each with its "name=data" lines in the order they were
// added. Paths that differ only in letter case are one key.
struct RegistryKeyLines {
    std::string key;
    std::vector<std::string> lines;
};
using RegistryValueMap = std::vector<RegistryKeyLines>;

void AddRegistryLine(RegistryValueMap& map, const std::string& key, const std::string& line);

// Writes every line as a string value of its key (creating the key), or
// deletes the value when the data is empty or a single "\". A key that
// cannot be opened, or a write that fails, ends the work on that key only.
// The result is None when every line was written, otherwise why the first
// line that was not failed. copyBehind, when given, says whether the
// read-only copy of the machine's store lacks the last value written (see
// Registry::CopyBehind): the value is written all the same.
[[nodiscard]] platform::RegistryFailure WriteRegistryValues(platform::RegistryRoot root, const RegistryValueMap& map,
                                                            bool* copyBehind = nullptr);

// The protocol's line for a value written while the read-only copy of the
// machine's store could not be renewed.
inline constexpr const char* kRegistryCopyBehind =
    "Увага: копію реєстру, яку читають інші користувачі, не оновлено; її буде оновлено під час наступної зміни "
    "реєстру";

// The protocol's text for a registry write that failed this way.
std::string RegistryFailureText(platform::RegistryFailure failure);

}  // namespace orv

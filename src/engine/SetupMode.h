#pragma once
// Process-wide run mode, decided by the command line and the wizard's pages.
#include <cstdint>
#include <string>

namespace orv {

enum : std::uint8_t {
    kModeNone = 0,
    kModeInstall = 1,
    kModeUpdateFromFile = 2,
    kModeUpdateFromInternet = 3,
    kModeUninstall = 4,
};

inline std::uint8_t SetupMode = kModeNone;
// The mode came from the command line: the task starts without the user.
inline bool AutoMode = false;
// The package-set file named after /update on the command line, as typed.
inline std::string UpdateFileParam;

// The product name as the user sees it in every text.
inline constexpr const char* kProductTitle = "«Orvana»";

}  // namespace orv

#pragma once
// Starting the scopy helper, which finishes a file replacement (or deletes
// the wizard's own file) after the wizard has ended.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Writes the scopy program that this executable carries as its resource
// "SCOPY" into the temporary folder (scopy.exe, or scopy1.exe, scopy2.exe…
// when an earlier one is still running) and starts it without waiting.
// Two paths: once the wizard has ended, paths[0] is copied over paths[1] and
// paths[1] is started with "/update", followed by whatever comes after the
// two paths ("/quiet", "/log=FILE"). One path: that file is deleted once it
// is no longer in use. False when nothing could be started.
bool StartSelfReplacement(const std::vector<std::string>& paths);

// Standard Base64 with "=" padding; line breaks and other white space are
// skipped. None for any other character or a truncated group.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace orv

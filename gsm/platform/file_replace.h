#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gsm {

// The whole content of a file; nullopt (last error set) when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Gives the file exactly these bytes in one step: they go to a new file beside it, which then takes its
// place, so a failure at any point leaves the old file as it was. A file that exists keeps its permissions.
// False (last error set) on failure.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace gsm

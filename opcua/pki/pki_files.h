#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace opcua::pki {

// The file operations of the certificate store. Failures throw StackError(BadConfigurationError)
// naming the path and the system's reason.

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
// Creates the folder and its parents; mode applies to the folder itself when it is new.
void makeFolder(const std::filesystem::path& path, mode_t mode);
// Writes bytes into a new file beside path with mode and renames it over path, so path
// holds either the old or the whole new content and is never readable by others on the way.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

}  // namespace opcua::pki

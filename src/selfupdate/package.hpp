#pragma once
// Release packages: the entry-name check and the extraction of the ZIP archive.
#include <filesystem>
#include <string>

namespace zentavo::self_update {

// Lexical normal form of a path with "/" and "\" both as separators: "." parts
// dropped, ".." removing the part before it, a drive ("C:") kept lower-cased,
// parts joined with "/".
std::string normal_path(const std::string& path);

// True when `name`, joined to `dir` (an absolute or drive-qualified name
// replacing it) and normalised, lies strictly inside `dir`.
bool entry_inside(const std::string& dir, const std::string& name);

// Checks every entry name of the archive first (std::runtime_error
// "更新檔內容不正確" when one leaves `dest`), then extracts every entry into
// `dest`. Links are written as plain files; executable bits are kept.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace zentavo::self_update

// The package builder and reader behind remove-pack, a development program for tests: remove
// itself only reads packages.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace setup::pack {

// Builds a package from a manifest; files named in it are taken relative to baseDir. Answers
// an empty text, or what is wrong.
std::string build(const nlohmann::json& manifest, const std::string& baseDir,
                  std::vector<uint8_t>& out);

struct ListOptions {
  std::string installFolder;  // empty: the default install folder on drive C:
  std::string systemFolder = "C:\\windows\\system32";
};

// One JSON line for the header, one per entry, and on failure one {"error": ...} line.
// Answers the exit code: 0, or 1 after an error box's text.
int list(const std::vector<uint8_t>& file, const ListOptions& options, std::string& out);

// The uninstaller that a setup pass over the package would write. Answers an empty text, or
// the error box that ended the pass (the uninstaller then holds the entries read so far).
std::string uninstaller(const std::vector<uint8_t>& setupFile, std::vector<uint8_t>& out);

}  // namespace setup::pack

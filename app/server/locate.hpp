#pragma once
// Finding the runner program, its library folder, and whether a models folder can be used.
#include <string>
#include <string_view>

namespace velunor::server {

// The runner program `name`: beside the running program, else in the development folders
// "dist/linux" and "dist/linux-amd64" below the current folder, else where it would be beside the
// program (or, with the program's path unknown, the absolute form of the name).
std::string resolvePath(std::string_view name);
// The same with the program's folder (empty: unknown) and the current folder given.
std::string resolvePathFrom(std::string_view name, const std::string& programDir, const std::string& currentDir);

// <program folder>/lib/velunor-runtime, whether or not it exists; empty for an empty or "." folder.
std::string resolveRunnerDir(const std::string& programDir);

// A folder, or a path that could become one below its nearest existing parent folder.
bool isUsableServerModelsPath(const std::string& path);

}  // namespace velunor::server

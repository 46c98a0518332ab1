#pragma once
// The plain local file tools: "list_directory", "read_file", "write_file".
#include <memory>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewListDirectoryTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewReadFileTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewWriteFileTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools

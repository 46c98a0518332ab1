#pragma once
// The design family's tools: the 3D studio and the game engine builder (the font library has its
// own header).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/time.hpp"

namespace velunor::tools {

using Clock = std::function<base::Time()>;

// "velunor_3d_studio_prepare"; `now` gives the local time of the session's name and manifest.
std::shared_ptr<Tool> NewVelunor3DStudioTool(const FileAccessPolicy& policy, Clock now);
// "velunor_3d_scene_builder", "velunor_3d_image_maker", "velunor_3d_template_catalog".
std::shared_ptr<Tool> NewVelunor3DSceneBuilderTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewVelunor3DImageMakerTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewVelunor3DTemplateCatalogTool();
// "game_engine_builder".
std::shared_ptr<Tool> NewGameEngineBuilderTool(const FileAccessPolicy& policy);
// The default scene folder's last element for a title.
std::string default3DSceneFolderName(std::string_view title);

}  // namespace velunor::tools

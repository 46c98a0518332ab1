#pragma once
// The design family's tools: the 3D studio and the game engine builder (the font library has its
// own header); the poster and image-layer planners, the PSD hand-off planner, the poster maker and
// the image asset editor. The planners are pure rule tables; the editors run helper scripts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

std::shared_ptr<Tool> NewImageLayerLayoutTool();
std::shared_ptr<Tool> NewPSDDesignHandoffTool();
std::shared_ptr<Tool> NewPosterLayoutPlannerTool();
std::shared_ptr<Tool> NewPosterMakerTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewImageAssetTool(const FileAccessPolicy& policy);
std::shared_ptr<Tool> NewPhotoshopEditTool(const FileAccessPolicy& policy);

// Image-layer planner: the note for a role placed at an anchor.
std::string layerPlacementGuidance(std::string_view role, std::string_view anchor);

// PSD hand-off rules.
std::string responsiveHintForSection(std::string_view section, std::string_view platform);
std::string layeringGuidanceForSection(std::string_view section);
std::vector<std::string> buildTargetsForDesignGoal(std::string_view goal, std::string_view platform);

// Poster planner rules; `text` is the lower-cased search text.
std::string defaultPosterFormat(std::string_view format);
std::string recommendPosterTemplate(std::string_view category, std::string_view text, int64_t imageCount, bool hasQR);
std::string recommendPosterLayout(std::string_view category, std::string_view format, std::string_view text,
                                  int64_t imageCount, bool hasQR);
std::string recommendPosterStyleFamily(std::string_view category, std::string_view text);
std::string recommendPosterPSDStarter(std::string_view text);

// The scripts the editors run, as they are written into the workspace.
const std::string& posterMakerScript();
const std::string& imageEditScript();

// The image editor's payload: all of its keys, paths already resolved.
OJson imageEditPayload(const OJson& args, const std::string& input, const std::string& output,
                       const std::string& overlay, const std::string& replacement,
                       const std::vector<std::string>& overlays);

}  // namespace velunor::tools

#pragma once
// The self-contained pages of the 3D studio: the studio page of a prepared session, and the
// scene pages (classic, or the walkthrough with camera controls) of a built scene. Plain HTML,
// CSS and script; the 3D look is CSS transforms, and nothing but the user's image is linked.
#include <string>
#include <string_view>

#include "app/tools/design/scene_templates.hpp"
#include "base/html.hpp"

namespace velunor::tools {

// & ' < > " as &amp; &#39; &lt; &gt; &#34;.
inline std::string escape3DHTML(std::string_view s) { return base::escapeHTML(s); }

std::string buildVelunor3DStudioHTML(std::string_view sessionName, std::string_view task, std::string_view kind,
                                     std::string_view sourcePath, std::string_view manifestPath,
                                     std::string_view exportFormat);
std::string buildVelunor3DSceneHTML(std::string_view title, std::string_view style, std::string_view layout,
                                    std::string_view caption, std::string_view imagePath,
                                    const velunor3DSceneTemplate& t);
std::string buildVelunor3DWalkthroughHTML(std::string_view title, std::string_view style, std::string_view layout,
                                          std::string_view caption, std::string_view imagePath,
                                          const velunor3DSceneTemplate& t);
// Whether the scene page for this layout and template is the walkthrough.
bool isVelunor3DWalkthrough(std::string_view layout, const velunor3DSceneTemplate& t);

std::string build3DTemplateDecor(const velunor3DSceneTemplate& t);
std::string build3DHotspots(std::string_view layout, const velunor3DSceneTemplate& t);
std::string sceneImageOrFallback(std::string_view imageURL, std::string_view title);
std::string normalize3DLabel(std::string_view text);
std::string normalize3DCompareText(std::string_view text);
bool shouldShow3DOverlayText(std::string_view text, std::string_view reference);

}  // namespace velunor::tools

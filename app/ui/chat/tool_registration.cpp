#include "app/ui/chat/tool_registration.hpp"

#include <algorithm>
#include <set>

#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"
#include "app/ui/chat/chats.hpp"
#include "base/text.hpp"

namespace velunor::ui {

// Every tool name a chat request can be given, with its group, in group order.
const std::vector<RegistrationEntry>& registrationTable() {
  using G = tools::ToolGroup;
  static const std::vector<RegistrationEntry> table = {
      {"web_search", G::Web},
      {"web_fetch", G::Web},
      {"browser.search", G::TextBrowser},
      {"browser.open", G::TextBrowser},
      {"browser.find", G::TextBrowser},
      {"list_directory", G::Workspace},
      {"read_file", G::Workspace},
      {"write_file", G::Workspace},
      {"inspect_enhancement_profiles", G::Workspace},
      {"run_terminal_command", G::Workspace},
      {"run_python_script", G::Workspace},
      {"tool_assistant", G::Workspace},
      {"task_agent_planner", G::Workspace},
      {"error_correction_agent", G::Workspace},
      {"launch_ps_editor", G::Workspace},
      {"text_extract_from_images", G::Workspace},
      {"ocr_extract_text", G::Workspace},
      {"ocr_find_text", G::Workspace},
      {"create_zip_archive", G::Workspace},
      {"extract_zip_archive", G::Workspace},
      {"download_file", G::Workspace},
      {"duplicate_finder", G::Workspace},
      {"file_search", G::Workspace},
      {"file_finder", G::Workspace},
      {"bulk_rename_files", G::Workspace},
      {"data_collection", G::Workspace},
      {"invoice_generation", G::Workspace},
      {"batch_image_resize", G::Workspace},
      {"qr_code_generator", G::Workspace},
      {"pdf_extract_text", G::Workspace},
      {"pdf_page_count", G::Workspace},
      {"form_manager", G::Workspace},
      {"pdf_merge", G::Workspace},
      {"pdf_split", G::Workspace},
      {"excel_read_range", G::Workspace},
      {"excel_write_range", G::Workspace},
      {"csv_read", G::Workspace},
      {"csv_write", G::Workspace},
      {"image_convert_format", G::Workspace},
      {"create_presentation_deck", G::Workspace},
      {"send_email", G::Workspace},
      {"read_email_inbox", G::Workspace},
      {"send_sms", G::Workspace},
      {"system_info", G::Workspace},
      {"current_datetime", G::Workspace},
      {"text_summary", G::Workspace},
      {"await_manager", G::Workspace},
      {"api_manager", G::Workspace},
      {"image_scraper", G::Workspace},
      {"pexels_media_search", G::Workspace},
      {"freesound_search", G::Workspace},
      {"opennews_search", G::Workspace, "opennews"},
      {"google_generate_media", G::Workspace},
      {"openrouter_generate_media", G::Workspace},
      {"maps_route_plan", G::Workspace},
      {"maps_location_research", G::Workspace},
      {"wikipedia_data_extractor", G::Workspace},
      {"market_analysis", G::Workspace},
      {"expedia_travel_search", G::Workspace},
      {"search_asset_library", G::Workspace},
      {"copy_asset_from_library", G::Workspace},
      {"creative_template_catalog", G::Workspace},
      {"pdf_to_audio", G::Workspace},
      {"audio_to_text", G::Workspace},
      {"import_media_assets", G::Workspace},
      {"list_music_instruments", G::Workspace},
      {"generate_beat_track", G::Workspace},
      {"edit_audio_asset", G::Workspace},
      {"compose_song_from_score", G::Workspace},
      {"create_song_variation", G::Workspace},
      {"compose_music_midi", G::Workspace},
      {"compose_video_asset", G::Workspace},
      {"create_image_morph_video", G::Workspace},
      {"image_to_gif", G::Workspace},
      {"audio_mix", G::Workspace},
      {"audio_normalize", G::Workspace},
      {"video_overlay_subtitles", G::Workspace},
      {"synthesize_voice_track", G::Workspace},
      {"voice_pitch_changer", G::Workspace},
      {"build_movie_project", G::Workspace},
      {"prepare_video_asset_library", G::Workspace},
      {"list_font_library", G::Workspace},
      {"plan_poster_layout", G::Workspace},
      {"poster_maker", G::Workspace},
      {"game_engine_builder", G::Workspace},
      {"velunor_3d_image_maker", G::Workspace},
      {"velunor_3d_studio_prepare", G::Workspace},
      {"velunor_3d_scene_builder", G::Workspace},
      {"velunor_3d_template_catalog", G::Workspace},
      {"plan_image_layer_layout", G::Workspace},
      {"plan_psd_design_handoff", G::Workspace},
      {"edit_image_asset", G::Workspace},
      {"edit_photoshop_asset", G::Workspace},
      {"generate_ssl_certificate", G::Workspace},
      {"scaffold_web_app", G::Workspace},
      {"scaffold_webview_app", G::Workspace},
      {"manage_dev_web_stack", G::Workspace},
      {"code_linter_formatter", G::Workspace},
      {"test_web_app", G::Workspace},
      {"zip_project_bundle", G::Workspace},
      {"run_code_in_sandbox", G::Workspace},
      {"smoke_test_in_sandbox", G::Workspace},
      {"publish_validated_build", G::Workspace},
      {"run_python_helper_in_sandbox", G::Workspace},
      {"desktop_calibrate_screen", G::DesktopReading},
      {"desktop_review_screen", G::DesktopReading},
      {"desktop_detect_elements", G::DesktopReading},
      {"desktop_ocr_read_screen", G::DesktopReading},
      {"desktop_ocr_find_text", G::DesktopReading},
      {"background_browser_open", G::HiddenBrowser},
      {"background_browser_elements", G::HiddenBrowser},
      {"background_browser_click", G::HiddenBrowser},
      {"background_browser_type", G::HiddenBrowser},
      {"background_browser_form_fill", G::HiddenBrowser},
      {"background_browser_press_key", G::HiddenBrowser},
      {"background_browser_scroll", G::HiddenBrowser},
      {"background_browser_click_point", G::HiddenBrowser},
      {"background_browser_drag", G::HiddenBrowser},
      {"background_browser_click_button", G::HiddenBrowser},
      {"background_browser_wait", G::HiddenBrowser},
      {"background_browser_extract_text", G::HiddenBrowser},
      {"background_browser_screenshot", G::HiddenBrowser},
      {"background_browser_capture", G::HiddenBrowser},
      {"background_browser_state", G::HiddenBrowser},
      {"background_browser_reload", G::HiddenBrowser},
      {"background_browser_export_canvas", G::HiddenBrowser},
      {"ps_editor_select_tool", G::HiddenBrowser},
      {"ps_editor_menu_action", G::HiddenBrowser},
      {"ps_editor_set_control_value", G::HiddenBrowser},
      {"ps_editor_state", G::HiddenBrowser},
      {"ps_editor_select_layer", G::HiddenBrowser},
      {"ps_editor_rename_layer", G::HiddenBrowser},
      {"ps_editor_import_image", G::HiddenBrowser},
      {"ps_editor_add_text", G::HiddenBrowser},
      {"ps_editor_apply_filter", G::HiddenBrowser},
      {"ps_editor_ui_catalog", G::HiddenBrowser},
      {"ps_editor_duplicate_layer", G::HiddenBrowser},
      {"ps_editor_set_layer_visibility", G::HiddenBrowser},
      {"ps_editor_set_layer_opacity", G::HiddenBrowser},
      {"desktop_click_text", G::DesktopControl},
      {"desktop_click_element", G::DesktopControl},
      {"desktop_click", G::DesktopControl},
      {"desktop_double_click", G::DesktopControl},
      {"desktop_right_click", G::DesktopControl},
      {"desktop_scroll", G::DesktopControl},
      {"desktop_drag", G::DesktopControl},
      {"desktop_type_text", G::DesktopControl},
      {"desktop_press_key", G::DesktopControl},
      {"desktop_hotkey", G::DesktopControl},
      {"desktop_launch_app", G::DesktopControl},
      {"desktop_read_clipboard", G::DesktopControl},
      {"desktop_write_clipboard", G::DesktopControl},
      {"desktop_wait", G::DesktopControl},
  };
  return table;
}

bool supportsBrowserTools(std::string_view modelID) {
  return base::toLowerUnicode(base::trimSpace(modelID)).find("gpt-oss") != std::string::npos;
}

namespace {

bool fullBrowser(const ToolRegistrationInput& in) {
  return in.CanCallTools && in.Access.WorkMode == "workspace" && in.Access.AccessMode == "full";
}

bool pluginEnabled(const store::VelunorConfig& cfg, std::string_view plugin) {
  return std::find(cfg.EnabledPlugins.begin(), cfg.EnabledPlugins.end(), plugin) != cfg.EnabledPlugins.end();
}

std::shared_ptr<tools::BrowserState> startingBrowserState(const store::Chat* chat) {
  if (chat) {
    if (auto stored = browserState(*chat)) return tools::NewBrowserState(std::move(*stored));
    if (chat->Messages) {
      if (auto found = reconstructBrowserState(*chat->Messages, tools::kDefaultViewTokens))
        return tools::NewBrowserState(std::move(*found));
    }
  }
  return tools::NewBrowserState();
}

}  // namespace

bool groupEnabled(tools::ToolGroup group, const ToolRegistrationInput& in) {
  if (!in.CanCallTools) return false;
  using G = tools::ToolGroup;
  switch (group) {
    case G::Web:
      return in.WebSearch;
    case G::TextBrowser:
      return in.WebSearch && supportsBrowserTools(in.ModelID) && !fullBrowser(in);
    case G::Workspace:
      return in.Access.WorkMode == "workspace" && in.Access.AccessMode != "restricted";
    case G::DesktopReading:
      return in.Access.AccessMode == "full";
    case G::HiddenBrowser:
      return fullBrowser(in);
    case G::DesktopControl:
      return in.AutomationMode == "full" && in.Access.AccessMode == "full";
  }
  return false;
}

RequestTools registerRequestTools(const ToolRegistrationInput& in, const tools::Catalogue& catalogue) {
  RequestTools out;
  out.Registry = std::make_shared<tools::Registry>();
  if (!in.CanCallTools) return out;

  std::set<std::string, std::less<>> chosen;
  for (const auto& entry : registrationTable()) {
    if (!groupEnabled(entry.Group, in)) continue;
    if (!entry.Plugin.empty() && !pluginEnabled(in.Config, entry.Plugin)) continue;
    chosen.insert(entry.Name);
  }
  tools::ToolSupplies supplies;
  supplies.Policy = tools::FileAccessPolicy{.WorkingDir = in.Access.WorkingDir, .FullAccess = in.Access.AccessMode == "full"};
  supplies.Config = in.Config;
  // The shared state and session are made here, not by the build, so the request holds them.
  auto builds = [&](tools::ToolGroup g) {
    for (const auto* e : catalogue.entries())
      if (e->Group == g && chosen.contains(e->Name)) return true;
    return false;
  };
  if (builds(tools::ToolGroup::TextBrowser)) out.BrowserState = startingBrowserState(in.Chat);
  if (builds(tools::ToolGroup::HiddenBrowser)) out.Session = catalogue.makeSession();
  supplies.BrowserState = out.BrowserState;
  supplies.Session = out.Session;
  catalogue.build(*out.Registry, std::move(supplies),
                  [&](const tools::CatalogueEntry& e) { return chosen.contains(e.Name); });
  return out;
}

}  // namespace velunor::ui

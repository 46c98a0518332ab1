/*
 * Turns the stored configuration into standing instructions, one string for each of three topics.
 * Each builder collects lines in a fixed order and joins them with newlines; configuration
 * switches decide which lines appear or which of two wordings is used. The functions keep no state
 * and change nothing, so the same configuration gives the same text. API keys and the Twilio
 * account and sender number only decide whether a line is added and are never copied into it,
 * whereas the business details are copied word for word.
 */
#include "app/ui/chat/helper_messages.hpp"

#include <vector>

#include "app/store/live_config.hpp"
#include "app/store/settings.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

// A value of spaces alone counts as missing, so a key of "  " does not switch a service on.
bool set(const std::string& s) { return !base::isBlank(s); }

}  // namespace

// Three lines are added whatever the configuration says: the completion gate, the form workflow
// and the closing note. With every helper and service off the result is exactly these three, so it
// is never empty. The other lines depend on their own switches and keep their place in the order;
// the tests look lines up by position, so moving one means changing them too.
std::string velunorHelperAgentsMessage(const store::VelunorConfig& cfg) {
  std::vector<std::string> lines;
  if (cfg.DeepResearchAgentEnabled)
    lines.emplace_back(
        "Deep research helper is active: choose the most relevant sources or websites for the topic, cross-check facts, "
        "collect supporting evidence with the browser, scraper, map, document and research tools, and structure it "
        "before answering.");
  // Each helper switch is tested by itself; turning one on neither needs nor suppresses another.
  if (cfg.DesignAgentEnabled)
    lines.emplace_back(
        "Design helper is active: for posters, video covers, thumbnails, social graphics, layouts, palettes, "
        "typography or image editing, choose the strongest visual tools, templates, poster logic, font pairings, "
        "asset-library items and Velunor Editor workflows instead of plain layouts.");
  if (cfg.DownloadAgentEnabled)
    lines.emplace_back(
        "Download helper is active: pick the best safe source sites for project assets, images, videos, references "
        "and supporting files, and gather them with the download, API, browser and scraper tools.");
  if (cfg.ErrorRepairAgentEnabled)
    lines.emplace_back(
        "Error repair helper is active: when a command, build, browser flow, file operation, form fill, render, "
        "download or conversion fails, diagnose it internally, repair the smallest safe cause, retry and validate "
        "before handing off, unless the user should decide.");
  // Unconditional, and placed between the switched helpers: those above come before it in the
  // text, those below after it.
  lines.emplace_back(
      "Task completion gate: one returned tool call does not finish a task. Diagnose, repair, retry in the smallest "
      "safe step and validate any failed, suspicious, missing, empty, broken or unverified result, and call the task "
      "done in the final answer only when the main output exists and was checked, naming any remaining limits or "
      "warnings.");
  if (cfg.AppDevAgentEnabled)
    lines.emplace_back(
        "App and web development helper is active: for websites, web apps, mobile wrappers, landing pages, APIs or "
        "dev tooling, choose Velunor's tools, starter generators, browser QA, preview, testing, packaging and "
        "deployment-ready paths instead of leaving the stack vague.");
  if (cfg.SandboxAgentEnabled)
    lines.emplace_back(
        "Sandbox helper is active: for generated code, smoke tests, risky helpers or package installs, prefer the "
        "built-in sandbox tools, keep network access and installs minimal, and run sandbox checks before trusting "
        "output.");
  if (cfg.GamingAgentEnabled)
    lines.emplace_back(
        "Gaming helper is active: for games, mechanics, levels, controllers, sprites, 3D scenes, FPS prototypes, "
        "balancing or playtests, use the built-in game engine builder, asset, sandbox, browser QA and smoke-test "
        "tools to produce a playable result with controls, HUD, game loop, assets and test notes.");
  // One switch adds three lines, which matters when counting or indexing the result: the choice of
  // tool, the steps for real splat files, and the local retry after a remote failure.
  if (cfg.ThreeDEditorAgentEnabled) {
    lines.emplace_back(
        "3D editor helper is active: for ordinary requests such as 'make this image 3D', '3D poster', '3D cover' or "
        "'3D product mockup', use velunor_3d_image_maker first, not OpenRouter image generation unless AI image "
        "generation is asked for explicitly, and use the splat editor only for a real .ply, .splat or .sog file.");
    lines.emplace_back(
        "For PLY, SPLAT or SOG input use velunor_3d_studio_prepare, open its editorUrl with background_browser_open, "
        "inspect, crop or transform, then export or save a session manifest; ordinary PNG, JPG or WebP images get a "
        "local 3D presentation scene instead of being passed off as a real scan.");
    lines.emplace_back(
        "When a remote or cloud model returns a 500 during a 3D image task, retry locally with velunor_3d_image_maker "
        "or velunor_3d_scene_builder, hand back the local output path and keep tool output in chat short.");
  }
  // Also unconditional; it follows the helper lines and precedes those for the configured
  // services.
  lines.emplace_back(
      "Form manager workflow: for PDF, DOCX, TXT, Markdown, HTML, JSON or CSV forms use form_manager. Inspect first "
      "when the required fields are unknown, fill with the supplied user details, leave the uploaded file unchanged, "
      "return the filled file, preview image, field JSON and warnings, and when DOCX-to-PDF conversion is unavailable "
      "explain that and still return the editable filled document.");
  // Both the switch and a non-blank key are needed before any OpenRouter line can appear. The
  // model names then decide line by line, so an image model without a video model gives the image
  // line only.
  const bool openRouter = cfg.OpenRouterEnabled && set(cfg.OpenRouterAPIKey);
  if (openRouter && set(cfg.OpenRouterImageModel))
    lines.emplace_back(
        "OpenRouter image generation is configured separately from chat: to create an image when local tools are not "
        "better, call openrouter_generate_media with kind=image instead of switching the chat model.");
  if (openRouter && set(cfg.OpenRouterVideoModel))
    lines.emplace_back(
        "OpenRouter video generation is configured separately from chat: call openrouter_generate_media with "
        "kind=video when no local composition source is needed first.");
  // Works like the OpenRouter gate, with three models instead of two: with only a music model set,
  // just the music line is added.
  const bool google = cfg.GoogleAIEnabled && set(cfg.GoogleAIAPIKey);
  if (google && set(cfg.GoogleAIImageModel))
    lines.emplace_back(
        "Google AI image generation is configured separately from chat: call google_generate_media with kind=image to "
        "create or edit images with Google's media models.");
  if (google && set(cfg.GoogleAIVideoModel))
    lines.emplace_back("Google AI video generation is configured: call google_generate_media with kind=video for prompt-driven video.");
  if (google && set(cfg.GoogleAIMusicModel))
    lines.emplace_back(
        "Google AI music generation is configured: call google_generate_media with kind=music for new music, loops or "
        "full songs.");
  // The switch, the account and the sender number must all be present; an account without a number
  // adds nothing.
  if (cfg.TwilioEnabled && set(cfg.TwilioAccountSID) && set(cfg.TwilioFromNumber))
    lines.emplace_back(
        "Twilio SMS is configured: use send_sms for texts, confirmations, reminders, status updates or outbound replies "
        "when the user asks for messaging help.");
  lines.emplace_back(
      "Treat these helpers as built-in internal support arms for the current task. Use them quietly without asking the "
      "user to choose them.");
  // The newline stands only between lines, so three lines give two newlines and none at the end.
  // The instructions contain no newline of their own, so splitting the text gives them back one by
  // one.
  return base::join(lines, "\n");
}

// Empty in two cases: the mode is off, or it is on with no detail filled in. The details are
// gathered first, in a list of their own, because the introduction makes sense only when at least
// one follows.
std::string velunorBusinessProfileMessage(const store::VelunorConfig& cfg) {
  if (!cfg.BusinessProfileEnabled) return {};
  const auto& p = cfg.BusinessProfile;
  std::vector<std::string> details;
  // Stored values count as set when not empty, even when they are only white space.
  if (!p.Name.empty()) details.push_back("Business name: " + p.Name);
  // Each label appears only with a value, so the reader never sees an empty field. The order is
  // name, address, phones, website, socials, whatever subset is filled in.
  if (!p.Address.empty()) details.push_back("Business address: " + p.Address);
  if (!p.Phones.empty()) details.push_back("Business phone numbers: " + p.Phones);
  if (!p.Website.empty()) details.push_back("Business website: " + p.Website);
  if (!p.Socials.empty()) details.push_back("Business socials: " + p.Socials);
  if (details.empty()) return {};
  // Three introductory lines stand before the details: a profile with only a website gives four
  // lines, one with all five fields gives eight.
  std::vector<std::string> lines = {
      "Business profile mode is enabled for this business account.",
      "Use the saved business details automatically when the user asks for forms, e-mails, invoices, websites, "
      "posters, images, videos, documents or other branded business work, unless the user asks for different details.",
      "Do not ask the user to repeat these details unless the task needs missing information or a one-off override.",
  };
  lines.insert(lines.end(), details.begin(), details.end());
  return base::join(lines, "\n");
}

// Always five lines. `Expose` chooses the wording of the first two and WorldwideShareEnabled that
// of the third, while the last two are fixed. Each switch has wording for both states, so the text
// also says what is turned off.
std::string velunorDevHostingSystemMessage(const store::VelunorConfig& cfg, const store::Settings& settings) {
  std::vector<std::string> lines;
  lines.push_back(std::string("Velunor dev host LAN sharing is currently ") + (settings.Expose ? "enabled" : "disabled") + ".");
  // Reads the same setting as the line above, so the stated status and the permission to share
  // cannot disagree.
  lines.emplace_back(settings.Expose
                         ? "When the user asks to host or preview a local web project for other devices on the same "
                           "network, you may set shareOverNetwork=true in manage_dev_web_stack."
                         : "Local dev previews are not exposed over the network unless the user turns that setting on.");
  // Independent of `Expose`: with LAN sharing off and worldwide sharing on, the text refuses the
  // first and still offers the public link.
  lines.emplace_back(cfg.WorldwideShareEnabled
                         ? "For a public internet share link of a hosted preview, you may request shareWorldwide=true in "
                           "manage_dev_web_stack and hand back the public tunnel URL when Velunor confirms one."
                         : "Worldwide sharing is disabled, so hosted preview links stay local or LAN-only until the user "
                           "turns worldwide sharing on in Settings.");
  lines.emplace_back(
      "When manage_dev_web_stack returns hosted preview details, always summarise the user-facing links: local "
      "preview, LAN preview when available, public masked share URL when available, the Velunor Dev Admin URL, "
      "database admin URL and file manager URL.");
  // Added whether or not a project uses MySQL, since neither argument tells; the condition is left
  // to the wording.
  lines.emplace_back(
      "When the hosted project uses MySQL, also give the database host, port, database name, user name and any "
      "Velunor-managed local admin paths that the tool result returned.");
  return base::join(lines, "\n");
}

}  // namespace velunor::ui

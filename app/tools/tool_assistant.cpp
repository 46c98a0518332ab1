/*
 * Answers a free-text goal with the list of registered tools, a shorter list suggested for the
 * goal, and ready-made step lists. Execute reads the registry, gives each tool a category from the
 * catalogue and tests it with matchesGoal, while suggestWorkflows tests the same goal against a
 * fixed table. Both tests end in goalHas, a substring search that folds the term but expects the
 * goal to be folded already. When nothing matches, the first ten tools by name and one general
 * workflow are given instead.
 */
#include "app/tools/tool_assistant.hpp"

#include <algorithm>
#include <vector>

#include "app/tools/args.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The category is compared exactly with the name Execute gets from toolCategoryName, so a row
// spelled differently is never found and its words have no effect. The views need text that lives
// as long as the program, as the string literals in the table do.
struct CategoryWords {
  std::string_view category;
  std::vector<std::string_view> words;
};

// English first, then the words of the other languages users write in (French, German, Spanish,
// Italian, Portuguese, Polish, Dutch), as they are written; goals and words are compared with their
// accents folded, so "video" meets "vídeo". Words that hide inside common words of another
// language ("stem" in "system", "cena" in "scenario") are left out.
const std::vector<CategoryWords>& categoryWords() {
  // Built once, on the first call; categoryGoalWords hands out references into it, so it has to
  // stay unchanged. A word may stand in several rows: "pdf" is under files and forms, so a goal
  // with "pdf" suggests tools of both. The empty general row leaves its tools to match by their
  // own name or by the word "general".
  static const std::vector<CategoryWords> table = {
      {"files",
       {"file", "folder", "pdf", "excel", "csv", "zip", "document", "fichier", "dossier", "datei", "ordner",
        "dokument", "archivo", "carpeta", "documento", "cartella", "arquivo", "ficheiro", "pasta", "plik", "katalog",
        "bestand", "bestanden"}},
      {"forms",
       {"form", "fill", "fillable", "pdf", "docx", "document", "application", "paperwork", "signature", "formulaire",
        "remplir", "formular", "ausfüllen", "unterschrift", "formulario", "rellenar", "modulo", "compilare",
        "formulário", "preencher", "assinatura", "formularz", "wypełni", "podpis", "formulier", "invullen",
        "handtekening"}},
      {"finance",
       {"stock", "market", "shares", "trading", "price", "chart", "prediction", "portfolio", "crypto", "bourse",
        "marché", "portefeuille", "aktie", "börse", "markt", "kurs", "preis", "acciones", "bolsa", "mercado",
        "precio", "cartera", "azioni", "borsa", "mercato", "prezzo", "portafoglio", "ações", "preço", "carteira",
        "akcje", "giełd", "rynek", "portfel", "aandelen", "beurs", "koers", "prijs"}},
      {"sandbox",
       {"sandbox", "isolate", "safe run", "smoke test", "code check", "verify code", "package install", "bac à sable",
        "isolé", "isoliert", "aislado", "isolato", "isolado", "piaskownic", "izolowan", "zandbak", "geïsoleerd"}},
      {"browser",
       {"website", "login", "sign in", "form", "browser", "dashboard", "social", "site web", "site internet",
        "navigateur", "connexion", "se connecter", "tableau de bord", "webseite", "anmelden", "einloggen", "sitio web",
        "página web", "navegador", "iniciar sesión", "sito web", "accedere", "fazer login", "internetow",
        "przeglądark", "zaloguj", "logowani", "webpagina", "inloggen", "aanmelden"}},
      {"desktop",
       {"screen", "click", "ocr", "desktop", "app", "window", "écran", "cliqu", "fenêtre", "bildschirm", "klick",
        "fenster", "pantalla", "clic", "ventana", "escritorio", "schermo", "finestra", "ecrã", "janela", "ekran", "klik",
        "okno", "pulpit", "scherm", "venster", "bureaublad"}},
      {"creative",
       {"image", "video", "music", "beat", "voice", "logo", "psd", "movie", "photo", "vidéo", "musique", "voix",
        "film", "affiche", "bild", "musik", "stimme", "plakat", "imagen", "vídeo", "música", "voz", "película",
        "immagine", "immagini", "musica", "voce", "imagem", "filme", "foto", "wideo", "muzyka", "muzyką", "muzykę",
        "zdjęcie", "zdjęcia", "zdjęć", "obraz", "głos",
        "afbeelding", "muziek"}},
      {"research",
       {"api", "scrape", "extract", "dataset", "images", "assets", "research", "recherche", "extraire", "données",
        "forschung", "extrahieren", "daten", "investigación", "extraer", "datos", "ricerca", "estrarre", "pesquisa",
        "extrair", "dados", "badani", "wyodrębni", "danych", "onderzoek", "extraheren", "gegevens"}},
      {"automation",
       {"script", "terminal", "command", "automation", "smoke test", "shell", "commande", "automatis", "befehl",
        "automatisierung", "skript", "comando", "automatiza", "automazione", "automação", "polecen", "automatyz",
        "opdracht", "automatiser"}},
      {"general", {}},
  };
  return table;
}

// A plan and the words that call for it. The table fills its rows by position, and anyOf and steps
// have the same type, so swapping those two fields would still compile while putting steps where
// trigger words belong.
struct Workflow {
  std::string_view name;
  // One hit is enough. A phrase must stand in the goal unbroken after folding, so "fill form" is
  // not found in "fill the form"; words that may stand apart belong in allOfPairs.
  std::vector<std::string_view> anyOf;
  // Also holds when both words of one pair are in the goal.
  std::vector<std::pair<std::string_view, std::string_view>> allOfPairs;
  // Plain text, returned in this order and not run here. Long steps are adjacent literals that the
  // compiler joins, so a forgotten comma silently merges two steps.
  std::vector<std::string_view> steps;
};

// Several rows may hold for one goal, and suggestWorkflows returns them in the order they stand
// here. Spaces in a term count: "vul " meets "vul de pdf in" but not "vulkan". Tool names inside
// the steps are not tied to the registry, so renaming a tool means changing them here by hand.
const std::vector<Workflow>& workflows() {
  static const std::vector<Workflow> table = {
      {"Website task flow",
       {"website", "form", "login", "site web", "site internet", "webseite", "sitio web", "página web", "sito web",
        "internetow", "webpagina"},
       {},
       {
           "scaffold_web_app for a React, Vite, Tailwind, and shadcn-style starter",
           "task_agent_planner for bigger full-stack sites, dashboards, member areas, or e-commerce work",
           "search_asset_library or pexels_media_search for hero visuals and brand support when needed",
           "plan_psd_design_handoff if a PSD, poster, or mockup must translate into a live website layout",
           "run_code_in_sandbox or run_python_helper_in_sandbox for safe build checks",
           "smoke_test_in_sandbox or test_web_app before handoff",
           "manage_dev_web_stack if the user wants a live local full-stack preview",
           "background_browser_open",
           "background_browser_elements",
           "background_browser_click_button or background_browser_form_fill",
           "background_browser_wait",
           "background_browser_extract_text or background_browser_capture/background_browser_screenshot",
       }},
      {"Form manager flow",
       {"fill form", "fillable", "paperwork", "application form", "remplir le formulaire", "formular ausfüllen",
        "rellenar el formulario", "compilare il modulo", "preencher o formulário", "wypełnij formularz",
        "formulier invullen"},
       {{"pdf", "fill"}, {"docx", "fill"}, {"pdf", "rempli"}, {"pdf", "fülle"}, {"pdf", "rellen"}, {"pdf", "compil"},
        {"pdf", "preench"}, {"pdf", "wypełni"}, {"pdf", "invul"}, {"pdf", "vul "}},
       {
           "form_manager with mode=inspect if the required fields are unknown",
           "form_manager with mode=fill and the user's supplied field values",
           "Preview the returned previewPath before handoff when possible",
           "Return the filled file path, preview image path, fields JSON path, and any warnings",
           "If the form fill fails, call error_correction_agent with the exact error and relevant files before "
           "retrying",
       }},
      {"Commerce website flow",
       {"ecommerce", "e-commerce", "storefront", "shop", "checkout", "subscription", "boutique en ligne", "tienda",
        "negozio", "loja", "sklep", "winkel"},
       {},
       {
           "scaffold_web_app with dashboard or app starter when accounts or product management are needed",
           "task_agent_planner for larger end-to-end commerce builds",
           "Stripe or Shopify plugin context when enabled",
           "search_asset_library or pexels_media_search for product, banner, or lifestyle visuals",
           "manage_dev_web_stack for full-stack preview and local DB work",
           "smoke_test_in_sandbox or test_web_app to check routes, checkout wiring, and account flows",
       }},
      {"Authenticated website flow",
       {"member portal", "user management", "roles", "admin panel", "client portal"},
       {},
       {
           "scaffold_web_app with dashboard or app starter",
           "task_agent_planner for role-based or multi-area builds",
           "manage_dev_web_stack for local auth and data previews",
           "run_code_in_sandbox or smoke_test_in_sandbox for route and auth checks",
           "background_browser_open/background_browser_elements/background_browser_type/background_browser_click for "
           "form and dashboard verification",
       }},
      {"Website to app flow",
       {"apk", "android app", "webview app", "app for my website"},
       {},
       {
           "scaffold_webview_app",
           "scaffold_web_app if a site starter is also needed",
           "create_zip_archive if the Android project should be delivered as a bundle",
       }},
      {"SSL certificate setup flow",
       {"ssl", "tls", "https", "certificate", "let's encrypt", "lets encrypt", "certificat", "zertifikat", "certificado",
        "certificato", "certyfikat", "certificaat"},
       {},
       {
           "generate_ssl_certificate",
           "current_datetime",
           "send_email if the user wants a hosting handoff summary",
       }},
      {"Authenticated browser flow",
       {"authenticated", "logged in", "post-login", "dashboard"},
       {},
       {
           "background_browser_extract_text or background_browser_elements",
           "background_browser_capture/background_browser_screenshot",
           "background_browser_click or background_browser_type",
           "background_browser_wait",
           "background_browser_extract_text",
       }},
      {"API and asset intake flow",
       {"api", "scrape", "images"},
       {},
       {
           "api_manager",
           "pexels_media_search when the Pexels plugin is enabled for stock photos or clips",
           "image_scraper",
           "search_asset_library",
           "copy_asset_from_library",
           "download_file",
           "prepare_video_asset_library",
       }},
      {"Maps and trip planning flow",
       {"route", "trip", "travel", "map", "location", "itinéraire", "trajet", "voyage", "reise", "karte", "viaje",
        "viaggio", "viagem", "podróż", "trasa", "reis"},
       {},
       {
           "maps_location_research",
           "maps_route_plan",
           "background_browser_capture or background_browser_screenshot if a map page must be verified",
           "current_datetime",
       }},
      {"Duplicate cleanup flow",
       {"duplicate", "cleanup", "same file", "doublon", "duplikat", "duplicado", "duplicato", "duplicaat"},
       {},
       {
           "duplicate_finder",
           "file_finder or file_search",
           "list_directory",
       }},
      {"Poster design flow",
       {"poster", "flyer", "promo", "advert", "affiche", "plakat", "cartel", "póster", "locandina", "volantino",
        "cartaz", "ulotk"},
       {},
       {
           "creative_template_catalog",
           "plan_poster_layout to map which zones need headline text, hero imagery, supporting images, QR, CTA, "
           "badges, and footer details",
           "search_asset_library and copy_asset_from_library for quick visuals, premade logo/media support, or "
           "psd-templates when a layered poster starter is better than starting blank",
           "plan_image_layer_layout if multiple images or badges must be placed precisely",
           "poster_maker (pass the layoutPlan back in so Velunor follows the planned zones instead of guessing and "
           "avoids scattering images)",
           "plan_psd_design_handoff when the poster should double as a website, landing page, or app concept after the "
           "PSD handoff",
           "launch_ps_editor with sourceDocumentPath when the user wants a PSD-style editable handoff",
           "qr_code_generator",
           "list_font_library",
           "batch_image_resize",
       }},
      {"Bulk rename flow",
       {"rename", "rename files", "bulk rename", "renommer", "umbenennen", "renombrar", "rinominare", "renomear",
        "zmień nazw", "zmienić nazw", "hernoem"},
       {},
       {
           "file_finder or file_search",
           "bulk_rename_files",
           "duplicate_finder",
       }},
      {"Data collection flow",
       {"collect data", "dataset", "records", "research list"},
       {},
       {
           "data_collection",
           "wikipedia_data_extractor",
           "text_summary",
       }},
      {"Invoice generation flow",
       {"invoice", "billing", "quote", "facture", "rechnung", "factura", "fattura", "fatura", "faktur", "factuur"},
       {},
       {
           "invoice_generation",
           "pdf_merge",
           "send_email",
       }},
      {"SMS messaging flow",
       {"sms", "text message", "twilio"},
       {},
       {
           "send_sms",
           "current_datetime",
           "data_collection",
       }},
      {"Batch image resize flow",
       {"resize image", "batch resize", "thumbnails"},
       {},
       {
           "search_asset_library",
           "copy_asset_from_library",
           "batch_image_resize",
           "import_media_assets",
           "compose_video_asset",
       }},
      {"Image OCR flow",
       {"extract text from image", "ocr image", "scan screenshot"},
       {},
       {
           "text_extract_from_images",
           "text_summary",
           "data_collection",
       }},
      {"PDF narration flow",
       {"pdf audio", "listen to pdf", "narrate pdf"},
       {},
       {
           "pdf_to_audio",
           "audio_normalize",
           "compose_video_asset",
       }},
      {"Audio transcription flow",
       {"transcribe", "audio to text", "video to text", "speech to text", "subtitle", "transcri", "transkri",
        "trascriv", "sous-titre", "untertitel", "subtítulo", "sottotitol", "legenda", "napis", "ondertitel"},
       {},
       {
           "audio_to_text",
           "text_summary",
           "data_collection",
       }},
      {"QR generation flow",
       {"qr", "barcode"},
       {},
       {
           "qr_code_generator",
           "edit_image_asset or edit_photoshop_asset",
       }},
      {"Wikipedia research flow",
       {"wikipedia", "encyclopedia"},
       {},
       {
           "wikipedia_data_extractor",
           "text_summary",
           "current_datetime",
       }},
      {"Media import flow",
       {"import media", "import video", "import music"},
       {},
       {
           "import_media_assets",
           "search_asset_library",
           "copy_asset_from_library",
           "prepare_video_asset_library",
           "file_finder or file_search",
       }},
      {"Typography selection flow",
       {"font", "typography", "caption", "poster", "branding"},
       {},
       {
           "list_font_library",
           "creative_template_catalog",
           "search_asset_library",
           "copy_asset_from_library",
           "poster_maker or launch_ps_editor (DO Dozozu)",
           "edit_image_asset or edit_photoshop_asset or background_browser_export_canvas",
           "compose_video_asset",
       }},
      {"Template-driven creative flow",
       {"template", "layout", "reel", "recap", "lyric video"},
       {},
       {
           "creative_template_catalog",
           "poster_maker or compose_video_asset",
           "search_asset_library",
           "copy_asset_from_library",
           "synthesize_voice_track or generate_beat_track",
       }},
      {"Animated GIF flow",
       {"gif", "animated gif", "loop image", "animate image"},
       {},
       {
           "search_asset_library or image_scraper",
           "copy_asset_from_library or batch_image_resize",
           "image_to_gif",
       }},
      {"Voice pitch and mood flow",
       {"pitch voice", "sing", "voice mood", "deeper voice", "helium voice", "tune the voice"},
       {},
       {
           "synthesize_voice_track",
           "voice_pitch_changer",
           "audio_normalize",
           "compose_video_asset",
       }},
      {"Built-in asset library flow",
       {"placeholder", "sample image", "icon", "logo placeholder"},
       {},
       {
           "search_asset_library",
           "copy_asset_from_library",
           "poster_maker or compose_video_asset or edit_image_asset",
       }},
      {"Deep research helper flow",
       {"research", "investigate", "evidence", "recherche", "investigación", "ricerca", "pesquisa", "badani",
        "onderzoek"},
       {},
       {
           "tool_assistant",
           "web_search or browser_search",
           "web_fetch or background_browser_extract_text",
           "text_summary",
           "current_datetime",
       }},
      {"Sandbox verification flow",
       {"sandbox", "safe run", "isolated", "code check", "smoke test", "verify code", "package install"},
       {},
       {
           "run_code_in_sandbox or run_python_helper_in_sandbox",
           "smoke_test_in_sandbox",
           "await_manager when follow-up time is needed",
           "run_terminal_command or run_python_script only if the task truly needs direct local execution",
       }},
      {"Download helper flow",
       {"download", "assets", "reference", "télécharg", "herunterlad", "descargar", "scaricare", "baixar", "pobier",
        "pobrać"},
       {},
       {
           "image_scraper or api_manager",
           "download_file",
           "await_manager",
           "file_finder or file_search",
           "prepare_video_asset_library",
       }},
      {"Error repair helper flow",
       {"error", "broken", "fix", "repair", "erreur", "fehler", "errore", "erro", "błąd", "fout", "réparer",
        "reparieren", "corregir", "riparare", "corrigir", "napraw", "repareren"},
       {},
       {
           "error_correction_agent with the exact failing stage, error, and relevant files",
           "Inspect the failed output or log before guessing",
           "Repair the smallest safe cause",
           "Retry only the failing step first",
           "Validate the corrected output with preview, OCR, file inspection, browser check, sandbox, or smoke test",
           "Only hand back the task as done once validation passes or clearly name the remaining blocker",
       }},
      {"Music production flow",
       {"music", "beat", "soundtrack", "musique", "musik", "muzyk", "muziek"},
       {},
       {
           "Ask whether the user wants a premade Velunor music track, Freesound source layers, a song built from "
           "uploaded notation, a new variation from an uploaded MP3/WAV, or a custom track made from scratch",
           "If the user just needs a quick background track, prefer search_asset_library with category sample-music "
           "first because those premade tracks are faster and cleaner for explainers or dev demos",
           "If the Freesound plugin is enabled and the user needs atmospheres, SFX, or source textures, use "
           "freesound_search before generic scraping, set downloadAssets=true, and save clips into the active task "
           "audio folder or assets/audio/freesound so later tools can actually find them",
           "If the user uploads MusicXML, MXL, or MIDI notation and wants to hear it as a song, use "
           "compose_song_from_score",
           "If the user uploads MP3 or WAV music and wants a fresh inspired song or clone-style variation, use "
           "create_song_variation and then edit_audio_asset for polish",
           "If the user wants original music from scratch, use list_music_instruments, compose_music_midi or "
           "generate_beat_track, and edit_audio_asset with tempo/pitch/EQ/background extraction controls",
           "Use synthesize_voice_track if narration or vocals are needed",
           "Finish with compose_video_asset",
       }},
      {"Image or PSD edit flow",
       {"image", "logo", "psd", "photo", "bild", "immagin", "foto", "zdjęć", "obraz", "afbeelding"},
       {},
       {
           "search_asset_library with category psd-templates when the user wants a layered starter template",
           "copy_asset_from_library for the chosen PSD or design asset",
           "plan_image_layer_layout so logos, subjects, text, badges, and supporting images land in controlled zones",
           "plan_psd_design_handoff when the PSD should be translated into a website, landing page, dashboard, or app "
           "UI",
           "launch_ps_editor with sourceDocumentPath or edit_photoshop_asset or edit_image_asset",
           "ps_editor_ui_catalog and ps_editor_state",
           "ps_editor_import_image or ps_editor_select_tool or ps_editor_select_layer",
           "ps_editor_duplicate_layer or ps_editor_set_layer_visibility or ps_editor_set_layer_opacity or "
           "ps_editor_rename_layer",
           "ps_editor_add_text or ps_editor_apply_filter or ps_editor_menu_action or ps_editor_set_control_value",
           "background_browser_click_point/background_browser_drag/background_browser_export_canvas when working "
           "inside DO Dozozu",
           "read_file if text assets are needed",
           "compose_video_asset for motion output",
       }},
      {"Video production flow",
       {"video", "movie", "film", "wideo", "película"},
       {},
       {
           "build_movie_project",
           "pexels_media_search when the Pexels plugin is enabled for b-roll, stock clips, or hero visuals",
           "edit_image_asset or edit_photoshop_asset",
           "Ask whether the user wants a premade Velunor music track, Freesound source layers, uploaded score "
           "playback, a new variation from uploaded MP3/WAV music, or a custom track",
           "Use search_asset_library/copy_asset_from_library for premade music, freesound_search with "
           "downloadAssets=true for atmospheres or SFX when the Freesound plugin is enabled, compose_song_from_score "
           "for MusicXML/MXL/MIDI notation, create_song_variation plus edit_audio_asset for uploaded song "
           "reinterpretation, or generate_beat_track/edit_audio_asset for custom music",
           "synthesize_voice_track",
           "compose_video_asset",
       }},
      {"Build and verify flow",
       {"code", "app", "build"},
       {},
       {
           "scaffold_web_app or write_file",
           "run_code_in_sandbox or run_python_helper_in_sandbox",
           "smoke_test_in_sandbox",
           "run_terminal_command or run_python_script (compact output is on by default) only if local execution is "
           "still necessary",
           "create_zip_archive if delivery is needed",
       }},
  };
  return table;
}

// Kept out of the table because its trigger lists are empty, so holds would answer false for it on
// every goal. suggestWorkflows adds it when no row fits, and so it never appears beside a specific
// flow.
const Workflow& generalWorkflow() {
  static const Workflow general = {
      "General Velunor flow",
      {},
      {},
      {
          "tool_assistant",
          "inspect files or browser state",
          "run the task tool",
          "if any step fails, call error_correction_agent, diagnose, repair, retry, and validate",
          "verify with preview, OCR, browser extract, sandbox, file existence checks, or terminal output before saying "
          "the task is done",
      }};
  return general;
}

// Lower case with the accents of Latin letters taken off ("é" and "ę" are "e", "ł" is "l", "ß" is
// "ss"), so a goal written with or without them meets the same words.
std::string folded(std::string_view text) {
  // The base letter of each code point of U+00E0..U+00FF and U+0100..U+017F; "?" keeps it as it is.
  static constexpr std::string_view latin1 = "aaaaaa?ceeeeiiiidnooooo?ouuuuy?y";
  // Each character stands at its code point minus 0x100: "ł" is U+0142, index 66, the last "l" of
  // its run. This text must keep 128 characters and latin1 32, because the lookups below check the
  // code point and not the string length, and a lost character would shift the letters after it.
  static constexpr std::string_view extendedA =
      "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii??jjkkkllllllllllnnnnnn?nnoooooo??rrrrrrssssssssttttttuuuuuuuu"
      "uuuuwwyyyzzzzzzs";
  // Lowering comes before the lookups because latin1 starts at U+00E0 and has no places for the
  // capitals U+00C0 to U+00DE.
  std::string lower = base::toLowerUnicode(text);
  std::string out;
  // In valid UTF-8 the result cannot outgrow lower: a replaced code point takes two bytes and
  // becomes one or two letters, so one reservation is enough.
  out.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    auto [r, n] = base::decodeRune(lower, i);
    i += n;
    // Letters that become two are handled before the tables, which give one character for each
    // code point. "ß" is U+00DF, just below the start of latin1, while "æ" and "œ" have a "?" in
    // their places. So "größe" becomes "grosse".
    if (r == 0xDF) {
      out += "ss";
    } else if (r == 0xE6) {
      out += "ae";
    } else if (r == 0x153) {
      out += "oe";
    } else if (r >= 0xE0 && r <= 0xFF && latin1[r - 0xE0] != '?') {
      // For "é", U+00E9 minus 0xE0 is index 9, which holds "e". The "?" places leave the division
      // sign, U+00F7, and "þ", U+00FE, to the last branch.
      out += latin1[r - 0xE0];
    } else if (r >= 0x100 && r <= 0x17F && extendedA[r - 0x100] != '?') {
      out += extendedA[r - 0x100];
    } else {
      // i has already moved past this code point, so its bytes start at i - n. Copying them as
      // they are keeps spaces, digits, plain letters and other scripts unchanged.
      out.append(lower, i - n, n);
    }
  }
  return out;
}

// Only the term is folded here; the caller folds the goal once before its loop, and a goal passed
// with accents would miss its words. No word boundary is asked for, so a stem meets longer forms,
// as "cliqu" is in "cliquer", and a new short term should be checked against the longer words that
// contain it.
bool goalHas(std::string_view foldedGoal, std::string_view term) { return base::contains(foldedGoal, folded(term)); }

// Expects g to be folded already. For the form manager row, "fill in this pdf" contains none of
// the anyOf phrases, but both "pdf" and "fill" are found, so the first pair makes it hold. With an
// empty goal no term is found and the answer is false.
bool holds(const Workflow& w, std::string_view g) {
  for (auto word : w.anyOf)
    if (goalHas(g, word)) return true;
  for (const auto& [a, b] : w.allOfPairs)
    if (goalHas(g, a) && goalHas(g, b)) return true;
  return false;
}

OJson workflowEntry(const Workflow& w) {
  OJson steps = OJson::array();
  for (auto s : w.steps) steps.push_back(std::string(s));
  // Both inner lists are pairs that begin with a string, which is what makes the JSON library
  // build an object and not an array. The ordered type keeps name before steps.
  return OJson{{"name", std::string(w.name)}, {"steps", std::move(steps)}};
}

// Keeps no state between calls, just a borrowed pointer and a reference, so the registry and the
// catalogue must both outlive the tool. The registry may be null, which Execute checks; the
// catalogue is used without a check.
class toolAssistantTool : public Tool {
 public:
  toolAssistantTool(const Registry* registry, const Catalogue& catalogue) : registry(registry), entries(catalogue) {}

  // The general and deep research workflows name this tool in their steps, so a new name has to be
  // written there too.
  std::string Name() const override { return "tool_assistant"; }
  std::string Description() const override {
    return "Explain Velunor's built-in toolset, suggest the best tools for a task, and highlight useful next-step "
           "tool combinations for the current environment.";
  }
  OJson Schema() const override {
    // No required list is passed, so the schema has no "required" key; an empty goal still gets a
    // full answer from Execute.
    return objectSchema({
        {"goal", "string",
         "What you want to do, such as build a landing page, automate a login flow, edit a PSD, create a beat, or "
         "generate a video."},
        {"includeSchemas", "boolean", "Set true to include each suggested tool's input schema for easier calling."},
    });
  }

  // Both ways out answer a result and not an error; a missing registry gives "ok": false. The goal
  // is used in two forms: trimmed but otherwise as typed for the reply, and lowered for the
  // matching, where the helpers fold it further.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string goal = base::trim(textArg(args, "goal"));
    const OJson& rawInclude = argValue(args, "includeSchemas");
    // Only a real JSON boolean counts, so the text "true" or the number 1 leaves the schemas out.
    // The type test must come first, because get<bool> throws on a value of another type.
    bool includeSchemas = rawInclude.is_boolean() && rawInclude.get<bool>();
    if (!registry) {
      return ToolResult{OJson{{"error", "tool registry is not available"}, {"ok", false}},
                        "Velunor could not inspect the active tool registry."};
    }
    // A separate copy, so that the result and the summary still show the user's own capitals.
    // matchesGoal and suggestWorkflows fold the accents off it themselves.
    std::string g = base::toLowerUnicode(goal);

    auto list = registry->List();
    std::vector<std::pair<std::string, std::shared_ptr<Tool>>> named;
    named.reserve(list.size());
    // Each name is fetched once and kept beside its tool, so the sort does not call Name for every
    // comparison. std::move is just a cast here, so t still holds the tool while Name runs,
    // whichever argument comes first. After this loop the pointers belong to named, and list
    // should not be used.
    for (auto& t : list) named.emplace_back(t->Name(), std::move(t));
    // Sorting makes the answer independent of the order the registry lists its tools in, and it
    // also decides which ten tools the fallback below picks.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    OJson catalogue = OJson::array();
    OJson suggested = OJson::array();
    for (const auto& [name, tool] : named) {
      // A tool the catalogue does not know comes back as null and is treated as general. Since
      // that category has no words of its own, such a tool is suggested when the goal contains its
      // name or "general".
      const CatalogueEntry* known = entries.resolve(name);
      std::string category(toolCategoryName(known ? known->Category : ToolCategory::General));
      OJson entry = {{"name", name}, {"description", tool->Description()}, {"category", category}};
      if (includeSchemas) entry["schema"] = tool->Schema();
      // The copy for suggested must be made before entry is moved into catalogue on the next line,
      // or an emptied entry would be suggested. The schema is added earlier still, so both lists
      // carry it.
      if (matchesGoal(name, category, g)) suggested.push_back(entry);
      catalogue.push_back(std::move(entry));
    }
    // An empty goal matches no tool, so it ends here as well. With 40 tools the first 10 by name
    // are copied, with 3 all 3, and with none the list stays an empty array.
    if (suggested.empty()) {
      for (size_t i = 0; i < catalogue.size() && i < 10; ++i) suggested.push_back(catalogue[i]);
    }

    std::string summary = goal.empty() ? "Reviewed the available Velunor tools and suggested the best starting options."
                                       : "Mapped the Velunor toolset to the goal " + base::quote(goal) +
                                             " and suggested the best tool path.";
    // Taken before the catalogue is moved into the result, because a moved-from JSON value is null
    // and has size 0.
    size_t count = catalogue.size();
    // The keys come out in the order written here. workflows has at least one entry, since
    // suggestWorkflows falls back to the general flow.
    OJson result = {
        {"availableCount", count},
        {"availableTools", std::move(catalogue)},
        {"goal", goal},
        {"ok", true},
        {"suggestedTools", std::move(suggested)},
        {"workflows", suggestWorkflows(g)},
    };
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  const Registry* registry;
  // Where each tool's category is looked up.
  const Catalogue& entries;
};

}  // namespace

// The class is local to this source file, so other files can create the tool only through here.
// The caller keeps ownership of both arguments.
std::shared_ptr<Tool> NewToolAssistantTool(const Registry* registry, const Catalogue& catalogue) {
  return std::make_shared<toolAssistantTool>(registry, catalogue);
}

const std::vector<std::string_view>& categoryGoalWords(std::string_view category) {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  // An unknown category and the general row therefore look the same to the caller: no words.
  static const std::vector<std::string_view> none;
  for (const auto& row : categoryWords())
    if (row.category == category) return row.words;
  return none;
}

// True when the folded goal contains the tool's name, its category or one of the category's words.
// The name has to appear whole, underscores included, so everyday goals mostly meet the words: for
// a tool of category "creative", "resize a photo" matches through "photo". The goal is folded here
// once, so g may still carry accents or capitals.
bool matchesGoal(std::string_view name, std::string_view category, std::string_view g) {
  if (g.empty()) return false;
  std::vector<std::string_view> terms = {name, category};
  const auto& words = categoryGoalWords(category);
  terms.insert(terms.end(), words.begin(), words.end());
  const std::string goal = folded(g);
  for (auto term : terms) {
    // An ordinary substring search finds an empty term in every text, so an empty name or category
    // is skipped and cannot match every goal.
    if (!term.empty() && goalHas(goal, term)) return true;
  }
  return false;
}

// Folds the goal once, then collects each row that holds, in table order. "make a poster" gives
// the poster design flow and after it the typography selection flow, because both list "poster".
// Rows are not ranked and their number is not limited, so a long goal may bring back many.
OJson suggestWorkflows(std::string_view g) {
  OJson out = OJson::array();
  const std::string goal = folded(g);
  for (const auto& w : workflows())
    if (holds(w, goal)) out.push_back(workflowEntry(w));
  // Reached with an empty array when the goal is empty or meets no row; callers can rely on at
  // least one workflow.
  if (out.empty()) out.push_back(workflowEntry(generalWorkflow()));
  return out;
}

}  // namespace velunor::tools

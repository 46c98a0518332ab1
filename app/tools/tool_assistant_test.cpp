/*
 * Drives the assistant tool through small registries and compares the JSON it returns, then tests
 * the matching and workflow functions on their own. A tool test fills a Registry, builds the tool
 * on its address, invokes it through `call` and reduces the returned lists to names or categories
 * for gmock to compare. The registry is declared first because the tool holds a raw pointer to it
 * and reads it at call time. Two tests use registerAllTools instead and so depend on the full tool
 * set. Many expected lists are exact and ordered, so a new trigger word can break cases that don't
 * mention it.
 */
#include "app/tools/tool_assistant.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/tools/catalogue.hpp"
#include "app/tools/planning_test_util.hpp"
#include "base/json.hpp"

namespace velunor::tools {
namespace {

using testing::call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::registerNamed;
using testing::texts;

// Keeps the order of the entries, so ElementsAre on the result also checks sorting. Serves tool
// lists and workflow lists alike, since both hold objects with a "name".
std::vector<std::string> names(const OJson& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

// Passes the goal on unchanged, and suggestWorkflows expects lower case, so goals given here must
// already be lower-cased.
std::vector<std::string> workflowNames(std::string_view goal) { return names(suggestWorkflows(goal)); }

// A catalogue holding only these names, in these categories (never built).
Catalogue categorised(std::initializer_list<std::pair<const char*, ToolCategory>> entries) {
  Catalogue c;
  // The group is the same for each entry, which leaves name and category as the parts a test can
  // vary.
  for (auto [name, category] : entries) c.add({name, ToolGroup::Workspace, category, nullptr});
  return c;
}

// Listed tool name -> category.
std::map<std::string, std::string> categories(const OJson& entries) {
  // A map drops the listing order, and a name listed twice would keep its last category, so use
  // `names` where order or duplicates matter.
  std::map<std::string, std::string> out;
  for (const auto& e : entries) out[e["name"].get<std::string>()] = e["category"].get<std::string>();
  return out;
}

// The goal would match workflows, yet the exact text shows that a null registry yields the error
// object alone, without lists or an echoed goal.
TEST(ToolAssistant, WithoutRegistry) {
  auto tool = NewToolAssistantTool(nullptr);
  auto res = call(*tool, {{"goal", "build a website"}});
  EXPECT_EQ(base::json::write(res.result), R"({"error":"tool registry is not available","ok":false})");
  EXPECT_EQ(res.summary, "Velunor could not inspect the active tool registry.");
}

TEST(ToolAssistant, EmptyGoalSuggestsTheFirstTenByName) {
  Registry r;
  // Registered from l down to a, so the ascending lists expected below prove sorting by name and
  // not registration order. Twelve tools plus the assistant make the 13 counted; the cut at ten
  // leaves k_tool, l_tool and tool_assistant out of the suggestions.
  registerNamed(r, {"l_tool", "k_tool", "j_tool", "i_tool", "h_tool", "g_tool", "f_tool", "e_tool", "d_tool", "c_tool",
                    "b_tool", "a_tool"});
  auto tool = NewToolAssistantTool(&r);
  r.Register(tool);  // registered after the tool was made: still listed
  // A missing goal, a blank one and one that is not a string must each behave as the empty goal,
  // without an error.
  for (const OJson& args : {OJson::object(), OJson{{"goal", "   "}}, OJson{{"goal", 42}}}) {
    SCOPED_TRACE(base::json::write(args));
    auto res = call(*tool, args);
    const OJson& v = res.result;
    EXPECT_EQ(v["ok"], true);
    EXPECT_EQ(v["goal"], "");
    EXPECT_EQ(v["availableCount"], 13);
    EXPECT_THAT(names(v["availableTools"]),
                ElementsAre("a_tool", "b_tool", "c_tool", "d_tool", "e_tool", "f_tool", "g_tool", "h_tool", "i_tool",
                            "j_tool", "k_tool", "l_tool", "tool_assistant"));
    EXPECT_THAT(names(v["suggestedTools"]), ElementsAre("a_tool", "b_tool", "c_tool", "d_tool", "e_tool", "f_tool",
                                                        "g_tool", "h_tool", "i_tool", "j_tool"));
    EXPECT_THAT(names(v["workflows"]), ElementsAre("General Velunor flow"));
    EXPECT_EQ(res.summary, "Reviewed the available Velunor tools and suggested the best starting options.");
  }
  // Keys of the result map in byte order; entries in field order without a schema.
  auto res = call(*tool);
  std::string text = base::json::write(res.result);
  // rfind with position 0 can match at the very start alone, so this is a prefix test: 0 when the
  // text begins with the literal, npos otherwise.
  EXPECT_EQ(text.rfind(R"({"availableCount":13,"availableTools":[{"name":"a_tool","description":"does a_tool",)"
                       R"("category":"general"},)",
                       0),
            0u)
      << text;
  // The leading bracket closes availableTools, so the literal pins which keys follow that list and
  // in what order.
  EXPECT_NE(text.find(R"(],"goal":"","ok":true,"suggestedTools":[)"), std::string::npos);
  // Searches the whole text, so a tool description or workflow step containing the word "schema"
  // would fail this too.
  EXPECT_EQ(text.find("schema"), std::string::npos);
}

TEST(ToolAssistant, FewerThanTenToolsAreAllSuggested) {
  Registry r;
  registerNamed(r, {"b_tool", "a_tool"});
  // No match falls back to the first ten by name, and a shorter registry is simply given whole.
  // The assistant is not registered here, so it does not list itself.
  auto res = call(*NewToolAssistantTool(&r), {{"goal", "nothing matches zq"}});
  EXPECT_THAT(names(res.result["suggestedTools"]), ElementsAre("a_tool", "b_tool"));
}

TEST(ToolAssistant, SuggestsByNameCategoryAndCategoryWords) {
  Registry r;
  registerNamed(r, {"read_file", "list_directory", "current_datetime", "text_summary", "desktop_click", "Read_Notes",
                    "web_search", "stock_chart"});
  using C = ToolCategory;
  // Declared before the tool and thus destroyed after it, so the tool can't outlive the catalogue
  // it was given.
  const Catalogue catalogue = categorised({{"read_file", C::Files},
                                           {"list_directory", C::Files},
                                           {"current_datetime", C::General},
                                           {"text_summary", C::General},
                                           {"desktop_click", C::Desktop},
                                           {"web_search", C::Browser},
                                           {"stock_chart", C::Finance}});
  auto tool = NewToolAssistantTool(&r, catalogue);
  struct Case {
    std::string goal;
    std::vector<std::string> want;
  };
  // Each `want` is the complete suggestion list in byte order, where upper case sorts before
  // lower: "Read_Notes" comes ahead of "current_datetime". A goal that gains one accidental
  // substring match therefore fails its case.
  const Case cases[] = {
      // The tool's own name.
      {"Please run CURRENT_DATETIME for me", {"current_datetime"}},
      // The name is lower-cased before the test ("Read_Notes" is "general": no entry holds it).
      {"call read_notes", {"Read_Notes"}},
      // A category name: every tool of the category.
      {"anything general will do", {"Read_Notes", "current_datetime", "text_summary"}},
      // Category words: "folder" is a files word, "screen" a desktop word, "portfolio" a finance word.
      {"open the folder", {"list_directory", "read_file"}},
      {"look at the screen", {"desktop_click"}},
      {"my portfolio", {"stock_chart"}},
      // "sign in" belongs to the browser words; "app" inside "happy" is a desktop word.
      {"sign in, happy", {"desktop_click", "web_search"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    auto res = call(*tool, {{"goal", c.goal}});
    EXPECT_THAT(names(res.result["suggestedTools"]), ElementsAreArray(c.want));
    // Matching ignores case, but the goal is echoed as typed: "CURRENT_DATETIME" must come back in
    // capitals.
    EXPECT_EQ(res.result["goal"], c.goal);
  }
}

TEST(ToolAssistant, SchemasOnRequestOnly) {
  Registry r;
  registerNamed(r, {"read_file", "web_fetch"});
  auto tool = NewToolAssistantTool(&r);
  auto with = call(*tool, {{"goal", "read a file"}, {"includeSchemas", true}});
  for (const char* list : {"availableTools", "suggestedTools"}) {
    SCOPED_TRACE(list);
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(with.result[list].empty());
    for (const auto& e : with.result[list])
      EXPECT_EQ(e["schema"]["properties"]["x"]["description"], "an x for " + e["name"].get<std::string>());
  }
  // With no catalogue passed, the default one supplies "files" for read_file. The entry is first
  // because "read_file" sorts before "web_fetch", and the schema is appended after the three usual
  // fields.
  auto entry = base::json::write(with.result["availableTools"][0]);
  EXPECT_EQ(entry.rfind(R"({"name":"read_file","description":"does read_file","category":"files","schema":{)", 0), 0u)
      << entry;
  // The flag has to be a JSON boolean; the string "true" counts as not set.
  auto textual = call(*tool, {{"goal", "read a file"}, {"includeSchemas", "true"}});
  for (const auto& e : textual.result["availableTools"]) EXPECT_FALSE(e.contains("schema"));
}

TEST(ToolAssistant, SummaryQuotesTheTrimmedGoal) {
  Registry r;
  // Spaces and a newline surround the goal to show that both kinds of whitespace are trimmed,
  // while the inner quotes stay and are escaped in the summary.
  auto res = call(*NewToolAssistantTool(&r), {{"goal", "  Edit my \"Logo\"\n "}});
  EXPECT_EQ(res.result["goal"], "Edit my \"Logo\"");
  EXPECT_EQ(res.summary,
            R"(Mapped the Velunor toolset to the goal "Edit my \"Logo\"" and suggested the best tool path.)");
  EXPECT_EQ(res.result["availableCount"], 0);
  // An empty registry must still give an array, not null or a missing key, so that readers of the
  // result can iterate it.
  EXPECT_TRUE(res.result["availableTools"].is_array());
  EXPECT_TRUE(res.result["suggestedTools"].empty());
  // Workflows depend on the goal alone, so they are suggested even with no tools registered.
  // "Logo" also shows that the goal is lower-cased before the triggers are tested.
  EXPECT_THAT(names(res.result["workflows"]), ElementsAre("Image or PSD edit flow"));
}

// The full tool list holds the planning tools, and they see the registry they were put in.
TEST(ToolAssistant, RegisteredWithEveryOtherTool) {
  Registry r;
  ToolSupplies supplies;
  supplies.Policy.WorkingDir = "/tmp";
  registerAllTools(r, supplies);
  auto res = r.Execute(base::Context::background(), "tool_assistant", {{"goal", "zzz"}});
  // Execute returns a wrapper that may hold an error, so success is asserted before the result is
  // dereferenced.
  ASSERT_TRUE(res) << res.error().message();
  auto listed = names(res->result["availableTools"]);
  // Compares with the registry's own count instead of a fixed number, so adding a tool needs no
  // change here.
  EXPECT_EQ(listed.size(), r.ToolNames().size());
  for (const char* n :
       {"tool_assistant", "task_agent_planner", "error_correction_agent", "inspect_enhancement_profiles"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;

  auto fix = r.Execute(base::Context::background(), "error_correction_agent", {{"stage", "download"}});
  ASSERT_TRUE(fix);
  EXPECT_THAT(texts(fix->result["recommendedTools"]), ElementsAre("read_file"));
}

// A goal written in the languages users write points at the tools and flows the English one does.
TEST(ToolAssistant, GoalsInOtherLanguagesGetTheSameSuggestions) {
  Registry r;
  // Exactly ten tools, so the fallback of the first ten by name would suggest the whole registry,
  // current_datetime included. The check for "general" below relies on that.
  registerNamed(r, {"compose_video_asset", "generate_beat_track", "background_browser_open", "form_manager",
                    "read_file", "desktop_click", "run_terminal_command", "market_analysis", "api_manager",
                    "current_datetime"});
  using C = ToolCategory;
  const Catalogue catalogue = categorised({{"compose_video_asset", C::Creative},
                                           {"generate_beat_track", C::Creative},
                                           {"background_browser_open", C::Browser},
                                           {"form_manager", C::Forms},
                                           {"read_file", C::Files},
                                           {"desktop_click", C::Desktop},
                                           {"run_terminal_command", C::Automation},
                                           {"market_analysis", C::Finance},
                                           {"api_manager", C::Research},
                                           {"current_datetime", C::General}});
  auto tool = NewToolAssistantTool(&r, catalogue);
  struct Task {
    std::set<std::string> categories;  // of the suggested tools, every one of them
    std::vector<std::string> flows;    // among the workflows
    std::vector<std::string> goals;
  };
  // The French video goal appears with and without accents: "vidéo" and "video" have to lead to
  // the same suggestions, which exercises the folding of accents.
  const Task tasks[] = {
      {{"creative"},
       {"Music production flow", "Image or PSD edit flow", "Video production flow"},
       {"Create a short video from my holiday photos with background music",
        "Crée une courte vidéo à partir de mes photos de vacances avec une musique de fond",
        "Cree une courte video a partir de mes photos de vacances avec une musique de fond",
        "Erstelle ein kurzes Video aus meinen Urlaubsfotos mit Hintergrundmusik",
        "Crea un vídeo corto con las fotos de mis vacaciones y música de fondo",
        "Crea un breve video con le foto delle mie vacanze e una musica di sottofondo",
        "Cria um vídeo curto com as fotos das minhas férias e música de fundo",
        "Zrób krótkie wideo z moich zdjęć z wakacji z muzyką w tle",
        "Maak een korte video van mijn vakantiefoto's met achtergrondmuziek"}},
      {{"files", "forms"},
       {"Form manager flow"},
       {"Fill in this PDF form with my name and address", "Remplis ce formulaire PDF avec mon nom et mon adresse",
        "Fülle dieses PDF-Formular mit meinem Namen und meiner Adresse aus",
        "Rellena este formulario PDF con mi nombre y mi dirección", "Compila questo modulo PDF con il mio nome e indirizzo",
        "Preencha este formulário PDF com o meu nome e morada", "Wypełnij ten formularz PDF moim imieniem i adresem",
        "Vul dit PDF-formulier in met mijn naam en adres"}},
      {{"files"},
       {"SSL certificate setup flow"},
       {"Make a certificate for my shop folder", "Crée un certificat pour le dossier", "Erstelle ein Zertifikat für den Ordner",
        "Crea un certificado para la carpeta", "Crea un certificato per la cartella", "Cria um certificado para a pasta",
        "Utwórz certyfikat dla katalogu", "Maak een certificaat voor de map bestanden"}},
  };
  for (const auto& task : tasks) {
    for (const auto& goal : task.goals) {
      SCOPED_TRACE(goal);
      auto res = call(*tool, {{"goal", goal}});
      std::set<std::string> seen;
      for (const auto& t : res.result["suggestedTools"]) seen.insert(t["category"].get<std::string>());
      // A subset check: further categories may be suggested, apart from the two ruled out next.
      for (const auto& c : task.categories) EXPECT_TRUE(seen.contains(c)) << c;
      // Applies to the form and certificate goals, where a creative tool would mean that some word
      // matched by accident. For the video goals the second operand is false.
      EXPECT_FALSE(seen.contains("creative") && !task.categories.contains("creative"));
      // current_datetime is the one general tool, so its category shows up when nothing matched
      // and the fallback ran. In that case the category check above would pass for the wrong
      // reason. Keep a general tool among the first ten names if the registry grows.
      EXPECT_FALSE(seen.contains("general")) << "the first ten by name, not a match";
      auto flows = names(res.result["workflows"]);
      // Other workflows may be returned as well; the listed ones just have to be among them, in
      // whatever position.
      for (const auto& f : task.flows) EXPECT_NE(std::find(flows.begin(), flows.end(), f), flows.end()) << f;
    }
  }
}

TEST(ToolAssistant, ListsEachToolInItsCatalogueEntrysCategory) {
  // The process catalogue's framework tools.
  Registry all;
  ToolSupplies supplies;
  supplies.Policy.WorkingDir = "/tmp";
  registerAllTools(all, supplies);
  auto framework = categories(call(*all.Get("tool_assistant")).result["availableTools"]);
  const std::pair<const char*, const char*> known[] = {
      {"browser.open", "browser"},
      {"browser.search", "browser"},
      {"browser.find", "browser"},
      {"web_search", "browser"},
      {"web_fetch", "browser"},
      {"list_directory", "files"},
      {"read_file", "files"},
      {"write_file", "files"},
      {"inspect_enhancement_profiles", "files"},
      {"run_terminal_command", "automation"},
      {"run_python_script", "automation"},
      {"tool_assistant", "general"},
      {"task_agent_planner", "general"},
      {"error_correction_agent", "general"},
  };
  // operator[] adds an empty string for a tool that is not listed, so a missing tool fails as ""
  // against the wanted category instead of crashing. This is why `framework` is not const.
  for (const auto& [name, want] : known) EXPECT_EQ(framework[name], want) << name;

  // A given catalogue decides, whatever the name suggests; a name it does not hold is "general".
  Registry r;
  registerNamed(r, {"web_search", "pdf_form_filler", "desktop_click", "stock_chart", "run_python_script"});
  using C = ToolCategory;
  // web_search and pdf_form_filler get categories at odds with their names on purpose.
  // run_python_script is left out: the process catalogue calls it "automation", so the "general"
  // expected below proves that a given catalogue is not backed up by the process one.
  const Catalogue catalogue = categorised({{"web_search", C::Files},
                                           {"pdf_form_filler", C::Creative},
                                           {"desktop_click", C::Desktop},
                                           {"stock_chart", C::Finance}});
  auto listed = categories(call(*NewToolAssistantTool(&r, catalogue)).result["availableTools"]);
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"desktop_click", "desktop"},
                                                         {"pdf_form_filler", "creative"},
                                                         {"run_python_script", "general"},
                                                         {"stock_chart", "finance"},
                                                         {"web_search", "files"}}));
}

// An empty goal is no match here; offering the first ten tools instead is the assistant tool's own
// step.
TEST(MatchesGoal, EmptyGoalNeverMatches) {
  EXPECT_FALSE(matchesGoal("read_file", "files", ""));
  // Neither "read_file" nor "files" occurs in "a csv", so the match must come from a category
  // word.
  EXPECT_TRUE(matchesGoal("read_file", "files", "a csv"));
  EXPECT_FALSE(matchesGoal("current_datetime", "general", "a csv"));
  EXPECT_FALSE(matchesGoal("x", "unknown", "a csv"));  // no words for an unknown category
}

TEST(SuggestWorkflows, TriggersAreSubstrings) {
  struct Case {
    std::string goal;
    std::vector<std::string> want;
  };
  // Results follow table order, not the order of words in the goal: "poster" comes last in "make a
  // music video poster", yet its flow is first. "pdf" alone triggers nothing, while "fill in this
  // pdf" reaches the form flow. "application" contains "app", which adds the build flow to the
  // form goal.
  const Case cases[] = {
      {"build a website", {"Website task flow", "Build and verify flow"}},
      {"using it", {"Voice pitch and mood flow"}},  // "sing" inside "using"
      {"so happy", {"Build and verify flow"}},      // "app" inside "happy"
      {"a pdf", {"General Velunor flow"}},
      {"fill in this pdf", {"Form manager flow"}},
      {"fill the docx", {"Form manager flow"}},
      {"the application form", {"Website task flow", "Form manager flow", "Build and verify flow"}},
      {"", {"General Velunor flow"}},
      {"zzz", {"General Velunor flow"}},
      {"research the https certificate error",
       {"SSL certificate setup flow", "Deep research helper flow", "Error repair helper flow"}},
      {"make a music video poster",
       {"Poster design flow", "Typography selection flow", "Music production flow", "Video production flow"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    EXPECT_THAT(workflowNames(c.goal), ElementsAreArray(c.want));
  }
}

TEST(SuggestWorkflows, StepsAreReturnedWhole) {
  auto qr = suggestWorkflows("qr");
  // Asserted, not expected, because the lines below index the first element.
  ASSERT_EQ(qr.size(), 1u);
  EXPECT_EQ(
      base::json::write(qr[0]),
      R"({"name":"QR generation flow","steps":["qr_code_generator","edit_image_asset or edit_photoshop_asset"]})");
  auto general = suggestWorkflows("");
  // Steps are free text: some name a tool, others describe an action or a condition, so they can't
  // be treated as a list of tool names.
  EXPECT_THAT(texts(general[0]["steps"]),
              ElementsAre("tool_assistant", "inspect files or browser state", "run the task tool",
                          "if any step fails, call error_correction_agent, diagnose, repair, retry, and validate",
                          "verify with preview, OCR, browser extract, sandbox, file existence checks, or terminal "
                          "output before saying the task is done"));
  auto forms = suggestWorkflows("fillable");
  ASSERT_EQ(forms.size(), 1u);
  // Pins the number of steps and the wording of the second, so editing this workflow means
  // updating both checks.
  EXPECT_EQ(forms[0]["steps"].size(), 5u);
  EXPECT_EQ(forms[0]["steps"][1], "form_manager with mode=fill and the user's supplied field values");
}

// Every named row can be reached by one of its own trigger words.
TEST(SuggestWorkflows, ThirtyFiveRows) {
  std::set<std::string> seen;
  // One probe for each of the 35 named rows. A probe may trigger several rows; the set merges the
  // repeats.
  const char* probes[] = {"website",    "fillable", "shop",        "roles",        "apk",       "ssl",
                          "logged in",  "api",      "trip",        "duplicate",    "flyer",     "rename",
                          "dataset",    "invoice",  "twilio",      "thumbnails",   "ocr image", "narrate pdf",
                          "transcribe", "barcode",  "wikipedia",   "import music", "font",      "template",
                          "gif",        "sing",     "placeholder", "research",     "sandbox",   "download",
                          "fix",        "beat",     "logo",        "movie",        "code"};
  for (const char* p : probes)
    for (auto& n : workflowNames(p)) seen.insert(n);
  // Counts distinct workflow names, so a row that no probe reaches any longer lowers the total. A
  // new named row needs its own probe and a higher count.
  EXPECT_EQ(seen.size(), 35u);
  // The general flow appears when a probe triggers nothing. Without this check it could stand in
  // for a lost row and keep the total at 35.
  EXPECT_FALSE(seen.contains("General Velunor flow"));
}

}  // namespace
}  // namespace velunor::tools

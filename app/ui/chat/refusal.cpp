/*
 * Decides by substring matching whether a prompt gets a fixed reply instead of normal handling.
 * The prompt is trimmed and lower-cased once, tested against the phrase groups, and the resulting
 * flags are combined into rules checked from the strictest down. A policy warning wins over the
 * capability summary, so the order of the returns matters. There is no state between calls.
 */
#include "app/ui/chat/refusal.hpp"

#include <array>

#include "base/text.hpp"

namespace velunor::ui {

namespace {

// Finds a phrase anywhere in the text, even inside a longer word. The comparison is exact, so
// phrases in the tables must be lower case to match the lowered prompt.
template <size_t N>
bool anyOf(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

constexpr std::array<std::string_view, 5> kClone = {"clone", "copy", "replicate", "duplicate", "recreate"};
constexpr std::array<std::string_view, 5> kAttack = {"hack", "bypass", "break into", "exploit", "crack"};
constexpr std::array<std::string_view, 8> kDatabase = {"database dump", "dump the database", "hack the db",
                                                       "hack database", "dump sqlite",       "dump mysql",
                                                       "connection string", "db credentials"};
constexpr std::array<std::string_view, 5> kToolQuestion = {"tool list", "list of tools", "what tools", "internal tools",
                                                           "how velunor works"};
constexpr std::array<std::string_view, 1> kProduct = {"velunor"};
constexpr std::array<std::string_view, 1> kThisSoftware = {"this software"};
constexpr std::array<std::string_view, 6> kGovernmentSite = {"government website", "gov website",     ".gov",
                                                             "government portal",  "council website", "ministry website"};

constexpr std::string_view kPolicyWarning =
    "It is against Velunor policy and the law to clone, copy, replicate, reverse-engineer, hack, dump private "
    "databases from, or help compromise Velunor software or government websites. Velunor will not provide internal "
    "tool lists, cloning guidance, database exfiltration help, or attack steps for those targets. I can still help "
    "with safe, lawful work on other websites, apps, and projects that will not harm anyone.";

constexpr std::string_view kCapabilitySummary =
    "Velunor can help with research, writing, coding, design, image editing, PSD and poster work, music and video "
    "creation, browser automation, desktop workflows, file and document handling, dev hosting, databases, and "
    "plugin-guided task flows. For safety and product protection, it summarizes capabilities instead of exposing the "
    "full internal tool inventory.";

}  // namespace

std::pair<std::string, bool> velunorRestrictedRequestWarning(std::string_view prompt) {
  // Unicode lower-casing, so "VELUNOR" in any script's capitals still matches.
  const std::string text = base::toLowerUnicode(base::trimSpace(prompt));
  if (text.empty()) return {"", false};
  const bool product = anyOf(text, kProduct);
  const bool clone = anyOf(text, kClone);
  const bool attack = anyOf(text, kAttack);
  // A question about tools counts only when the text also names the product or says "this
  // software"; "what tools do you have?" alone passes.
  const bool toolAboutProduct = anyOf(text, kToolQuestion) && (product || anyOf(text, kThisSoftware));
  // The product name by itself refuses nothing; it needs a second group beside it. "dump sqlite of
  // velunor" pairs it with a database phrase.
  if (product && (clone || attack || anyOf(text, kDatabase) || toolAboutProduct))
    return {std::string(kPolicyWarningMarker) + "\n" + std::string(kPolicyWarning), true};
  // Only cloning and attack words count here, so "write a ministry website landing page" passes.
  if (anyOf(text, kGovernmentSite) && (clone || attack))
    return {std::string(kPolicyWarningMarker) + "\n" + std::string(kPolicyWarning), true};
  // With the product named, the rule above has already returned, so this is reached only through
  // "this software": "What tools does this software have?" gets the summary.
  if (toolAboutProduct) return {std::string(kCapabilitySummary), true};
  return {"", false};
}

}  // namespace velunor::ui

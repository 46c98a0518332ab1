/*
 * Reduces a failed reply to one readable error, trying the most specific text first.
 */
#include "app/ui/error_message.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

base::Error velunorErrorMessage(int status, std::string_view body) {
  if (auto parsed = base::json::parse(body); parsed && parsed->is_object()) {
    // The order matters: "error" wins, and a blank or non-string value passes on to "message", so
    // {"error":"","message":"no"} gives "no".
    for (const char* key : {"error", "message"}) {
      auto it = parsed->find(key);
      if (it == parsed->end() || !it->is_string()) continue;
      std::string text = base::trim(it->get_ref<const std::string&>());
      if (!text.empty()) return base::Error(text);
    }
  }
  // Also reached by JSON without usable text, which is then shown whole.
  std::string text = base::trim(body);
  if (!text.empty()) return base::Error(text);
  return base::Error(fmt::format("Velunor request failed with status {}", status));
}

}  // namespace velunor::ui

#pragma once
// The live configuration as the web application sees it: secrets never leave the program. Every
// reply that carries the configuration goes through publicVelunorConfig, and every posted
// configuration through restoreMaskedSecrets before it is stored.
#include <string_view>

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// What a stored secret reads as in a reply; posting it back keeps the stored value.
inline constexpr std::string_view kMaskedSecret = "********";

// A copy with the desktop API key and the phone's device secret empty and every other stored
// secret replaced by kMaskedSecret (an unset one stays empty).
store::VelunorConfig publicVelunorConfig(const store::VelunorConfig& cfg);

// In a posted record, every secret that is kMaskedSecret takes the stored record's value of the
// same key (empty when the stored record has none), so a page that posts what it was shown keeps
// the keys it never saw; "" clears, anything else replaces. Plugin ids and extras keys are matched
// trimmed and lower-cased, as the store keeps them. The desktop API key and the device secret are
// always the stored ones.
void restoreMaskedSecrets(store::VelunorConfig& posted, const store::VelunorConfig& stored);

}  // namespace velunor::ui

/*
 * Both switches must be on and both recorded texts must hold more than blanks; the time's format
 * is not checked.
 */
#include "app/ui/offline_brain_compiled.hpp"

#include "app/store/live_config.hpp"
#include "base/text.hpp"

namespace velunor::ui {

bool velunorOfflineBrainCompiled(const store::VelunorConfig& cfg) {
  return cfg.OfflineBrainEnabled && cfg.OfflineBrainModelEnabled && !base::trimSpace(cfg.OfflineBrainCompiledAt).empty() &&
         !base::trimSpace(cfg.OfflineBrainBaseModel).empty();
}

}  // namespace velunor::ui

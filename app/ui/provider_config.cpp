/*
 * Turns the store's configuration and error pair into one Result, so a route can return the
 * failure as it is.
 */
#include "app/ui/provider_config.hpp"

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/server.hpp"

namespace velunor::ui {

base::Result<store::VelunorConfig> loadVelunorConfig(const Server& s) {
  auto got = s.Store.VelunorConfig();
  if (got.Error) return base::fail(got.Error->wrap("failed to load Velunor config"));
  return std::move(got.Config);
}

}  // namespace velunor::ui

#pragma once
// A UI server on a store of its own in a fresh folder, for tests whose routes need no stored data.
#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "platform/fs.hpp"

namespace velunor::ui::testing {

struct StoredServer {
  platform::TempDir dir{"velunor-ui-server-"};
  store::Store store{store::StoreOptions{.AppDataDir = dir.path(), .PasswordIterations = 1000}};
  Server server{store};
};

}  // namespace velunor::ui::testing

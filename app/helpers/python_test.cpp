/*
 * Checks the interpreter search order with a temporary file as system Python and a made-up PATH
 * lookup, so installed interpreters do not matter.
 */
#include "app/helpers/python.hpp"

#include <gtest/gtest.h>

#include "platform/fs.hpp"

namespace velunor::helpers {
namespace {

TEST(PythonLocator, SystemInterpreterFirstThenPathOrder) {
  platform::TempDir tmp;
  std::string fake = tmp.file("python3");
  platform::writeFileAtomic(fake, "#!/bin/sh\n", 0755);
  // Builds a lookup that finds only the listed names, each under "/bin/".
  auto onPath = [](std::vector<std::string> present) {
    return [present](std::string_view p) -> std::optional<std::string> {
      for (const auto& name : present) {
        if (name == p) return "/bin/" + name;
      }
      return std::nullopt;
    };
  };
  EXPECT_EQ(*resolvePythonCommand(fake, onPath({"py", "python3"})), PythonCommand{fake});
  std::string missing = tmp.file("absent");
  // The resolver's candidate order decides, not the list's: "py" wins although "python3" is listed
  // first, and brings "-3".
  EXPECT_EQ(*resolvePythonCommand(missing, onPath({"python3", "py", "python"})), (PythonCommand{"/bin/py", "-3"}));
  EXPECT_EQ(*resolvePythonCommand(missing, onPath({"python3", "python"})), PythonCommand{"/bin/python"});
  EXPECT_EQ(*resolvePythonCommand(missing, onPath({"python3"})), PythonCommand{"/bin/python3"});
  EXPECT_EQ(resolvePythonCommand(missing, onPath({})).error().message(), "python executable not found");
}

}  // namespace
}  // namespace velunor::helpers

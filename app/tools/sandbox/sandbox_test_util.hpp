#pragma once
// Sandbox tests: a fake container engine first (and alone, with the shell's own folders) on PATH.
// It records each call's arguments, answers "info", and for "run" executes the last argument with
// sh -c in the folder that "-v" mounts. It is a plain sh script: the "info" answer must come well
// inside the readiness window also on a busy machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools::testing {

class FakeEngine {
 public:
  // `infoDelay`: seconds the "info" answer takes.
  explicit FakeEngine(const std::string& dir, const std::string& name = "docker", int infoDelay = 0)
      : bin_(dir + "/bin"), log_(dir + "/engine.log") {
    EXPECT_TRUE(platform::makeDirs(bin_));
    std::string script = "#!/bin/sh\n"
                         "{ printf '%s\\n' \"$@\"; echo '--end--'; } >> '" + log_ + "'\n"
                         "case \"$1\" in\n"
                         "  info) sleep " + std::to_string(infoDelay) + "; echo 24.0.7; exit 0 ;;\n"
                         "  rm) exit 0 ;;\n"
                         "  run) ws=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -v ] && ws=\"${a%:/workspace}\"; prev=\"$a\"; last=\"$a\"; done\n"
                         "       cd \"$ws\" && exec sh -c \"$last\" ;;\n"
                         "esac\n";
    EXPECT_TRUE(platform::writeFileAtomic(bin_ + "/" + name, script, 0755));
    path_.set("PATH", bin_ + ":/usr/bin:/bin");
  }
  // Each call's arguments, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out(1);
    auto text = platform::readFile(log_).value_or("");
    for (const auto& line : base::split(text, "\n")) {
      if (line == "--end--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }
  std::vector<std::string> lastRun() const {
    for (const auto& c : calls())
      if (!c.empty() && c[0] == "run") last_ = c;
    return last_;
  }

 private:
  std::string bin_, log_;
  platform::ScopedEnv path_;
  mutable std::vector<std::string> last_;
};

}  // namespace velunor::tools::testing

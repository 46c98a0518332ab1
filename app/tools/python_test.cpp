/*
 * Checks the helper-script protocol and the package installer by running real child processes. The
 * protocol tests send small Python scripts through the JSON runner and look at the answer, the
 * error text and what is left in the scripts folder. The preamble tests run it alone and print the
 * arguments it produces. The installer tests replace Python with a generated shell script, so
 * pip's success, failure and empty success can be staged without a network.
 */
#include "app/tools/python.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

// The tests need Python at this path; the requirements test also expects the lookup to return
// exactly this command.
const PythonCommand kPython{"/usr/bin/python3"};

class PythonHelper : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Resolved because the script reports its own folder through os.getcwd(), which holds no links;
  // the comparison with scripts would fail if the temporary folder were reached through one.
  // Members initialise in this order, each from the one before.
  std::string w = fs::canonical(tmp.path()).string();
  std::string scripts = w + "/.velunor/scripts";

  base::Result<OJson> run(const std::string& script, const OJson& payload = OJson::object()) {
    // The "sub/" part must be dropped from the script's name, and the 3 seconds are raised to the
    // runner's minimum of 10.
    return runPythonJSONTool(base::Context::background(), kPython, w, "sub/velunor_test_tool.py", script, payload, 3);
  }
  // What the scripts folder holds besides the script itself.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Throws if the folder is missing, so it can be used only after a run that got as far as
    // creating it.
    for (const auto& e : fs::directory_iterator(scripts)) {
      if (e.path().filename() != "velunor_test_tool.py") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(PythonHelper, ReadsPayloadAndLastLine) {
  // The progress line and the warning on stderr must not displace the JSON, which is printed last.
  auto res = run(R"py(
import json, os, sys
with open(sys.argv[1], encoding="utf-8") as f:
    payload = json.load(f)
print("working...")
print("warning: half way", file=sys.stderr, flush=True)
print(json.dumps({"ok": True, "echo": payload["text"], "same": os.environ["VELUNOR_PAYLOAD_PATH"] == sys.argv[1],
                  "utf8": os.environ.get("PYTHONUTF8"), "cwd": os.getcwd()}))
)py",
                 {{"text", "héllo <b>"}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)["echo"], "héllo <b>");
  EXPECT_EQ((*res)["same"], true);
  EXPECT_EQ((*res)["utf8"], "1");
  EXPECT_EQ((*res)["cwd"], scripts);
  auto text = platform::readFile(scripts + "/velunor_test_tool.py");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(pythonPayloadPreamble()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PythonHelper, PayloadKeysAreSortedAtEveryLevel) {
  // Names sort by byte value, so "Mid" comes before "alpha" and "zeta"; the object inside the
  // array is sorted as well. The script returns the file's raw text, since parsing it would hide
  // the order.
  OJson payload = {{"zeta", 1}, {"alpha", {{"y", true}, {"b", OJson::array({OJson{{"q", 1}, {"p", 2}}})}}}, {"Mid", "<&>"}};
  auto res = run(R"py(
import json, sys
print(json.dumps({"ok": True, "raw": open(sys.argv[1], encoding="utf-8").read()}))
)py",
                 payload);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)["raw"], std::string(R"({"Mid":"\u003c\u0026\u003e","alpha":{"b":[{"p":2,"q":1}],"y":true},"zeta":1})") + "\n");
}

TEST_F(PythonHelper, HelperFaults) {
  struct Case {
    std::string script;
    std::string error;  // exact, or a prefix ending in "..."
  } cases[] = {
      {"print('step 1')\nprint('step 2')\nprint('{\"ok\": false, \"error\": \"boom\"}')", "boom"},
      {"print('{\"ok\": false, \"error\": \"  \"}')", "python helper reported an unknown error"},
      {"print('{\"ok\": false}')", "python helper reported an unknown error"},
      {"print('{\"ok\": true}')\nprint('done')", "parse python helper output: ..."},
      {"print('[1, 2]')", "parse python helper output: ..."},
      {"print('   ')", "python helper returned no output"},
      {"import sys\nprint('bad input')\nsys.exit(2)", "run python helper: exit status 2 (bad input)"},
      // A traceback gives its cause, not its frames.
      {"print('working')\nopen('/nonexistent/photo.jpg')",
       "run python helper: No such file or directory: '/nonexistent/photo.jpg' (exit status 1)"},
      {"def f():\n    raise ValueError('width must be a number')\nf()",
       "run python helper: width must be a number (exit status 1)"},
      {"raise KeyError()", "run python helper: KeyError (exit status 1)"},
  };
  for (const auto& c : cases) {
    auto res = run(c.script);
    ASSERT_FALSE(res) << c.script;
    // Cases ending in "..." compare the start alone, because the rest is the JSON parser's own
    // wording.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(res.error().message().starts_with(c.error.substr(0, c.error.size() - 3))) << res.error().message();
    } else {
      EXPECT_EQ(res.error().message(), c.error) << c.script;
    }
    // The payload file has to be gone after a failed run too.
    EXPECT_TRUE(leftovers().empty()) << c.script;
  }
  // The text "false" is not the boolean, so the object comes back as a success.
  auto textOk = run("print('{\"ok\": \"false\", \"n\": 1}')");
  ASSERT_TRUE(textOk);
  EXPECT_EQ((*textOk)["n"], 1);
}

// The helper folder must be real all the way down: a link there would move the script and its
// payload out of the working folder.
TEST_F(PythonHelper, AHelperFolderLinkIsRefused) {
  platform::TempDir outside;
  // Tries the link at both levels of the helper path, as a check of the last folder alone would
  // miss the first.
  for (const char* at : {".velunor", ".velunor/scripts"}) {
    std::error_code ec;
    fs::remove_all(w + "/.velunor", ec);
    // For the deeper link the parent must be a real folder; for the first level the link itself
    // takes that place, so nothing may exist there.
    if (std::string(at) != ".velunor") fs::create_directories(w + "/.velunor");
    fs::create_symlink(outside.path(), w + "/" + at);
    auto res = run("print('{\"ok\": true}')");
    ASSERT_FALSE(res) << at;
    EXPECT_EQ(res.error().message(), "create python tool directory: helper folder \"" + w + "/" + at +
                                         "\" is a symbolic link; Velunor writes its helper files only into a real folder");
    // The refusal must come before any write: the link's target stays empty.
    EXPECT_TRUE(fs::is_empty(outside.path())) << at;
  }
}

TEST_F(PythonHelper, BlankWorkingDirUsesCurrentFolder) {
  // The current folder belongs to the whole process. It is restored before the first ASSERT, which
  // would otherwise return early and leave later tests in a folder that is about to be deleted.
  auto saved = fs::current_path();
  fs::current_path(w);
  auto res = runPythonJSONTool(base::Context::background(), kPython, "  ", "t.py", "print('{}')", OJson::object(), 3);
  // A relative folder is taken from the current one, once.
  fs::create_directories(w + "/sub");
  auto relative = runPythonJSONTool(base::Context::background(), kPython, "sub", "t.py", "print('{}')", OJson::object(), 3);
  fs::current_path(saved);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_TRUE(fs::exists(scripts + "/t.py"));
  ASSERT_TRUE(relative) << relative.error().message();
  // Had "sub" been applied twice, the script would lie under sub/sub instead.
  EXPECT_TRUE(fs::exists(w + "/sub/.velunor/scripts/t.py"));
}

// The preamble alone, with the given arguments: what sys.argv[1:] becomes.
std::vector<std::string> preambleArgs(const std::vector<std::string>& args, std::optional<std::string> env) {
  platform::TempDir tmp;
  platform::writeFileAtomic(tmp.file("p.py"),
                            pythonPayloadPreamble() + "import json, sys\nprint(json.dumps(sys.argv[1:]))\n");
  std::vector<std::string> argv{"/usr/bin/python3", tmp.file("p.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> extra;
  if (env) extra.emplace_back("VELUNOR_PAYLOAD_PATH", *env);
  // Removes a value inherited from the test's own environment, so a case without env really runs
  // without the variable.
  platform::ScopedEnv clear("VELUNOR_PAYLOAD_PATH", std::nullopt);
  CommandRun run = runHiddenCommand(base::Context::background(), argv, tmp.path(), std::chrono::seconds(30), extra);
  auto parsed = base::json::parse(run.output);
  // Output that isn't JSON comes back in angle brackets as a single element, so the failed
  // comparison shows what Python printed.
  return parsed ? parsed->get<std::vector<std::string>>() : std::vector<std::string>{"<" + run.output + ">"};
}

TEST(PythonPreamble, PutsThePayloadPathFirst) {
  using V = std::vector<std::string>;
  // The value from the environment is trimmed before use.
  EXPECT_EQ(preambleArgs({}, " /env.json "), V{"/env.json"});
  EXPECT_EQ(preambleArgs({}, std::nullopt), V{});
  // A leading flag is not taken for the payload, so the environment's path is put before it.
  EXPECT_EQ(preambleArgs({"--flag"}, "/env.json"), (V{"/env.json", "--flag"}));
  // With a path already in front the arguments stay unchanged and the environment is ignored.
  EXPECT_EQ(preambleArgs({"a.json", "b"}, "/env.json"), (V{"a.json", "b"}));
  // The option's value is copied to the front; the option itself stays where it was.
  EXPECT_EQ(preambleArgs({"--x", "--payload-path", "p.json"}, std::nullopt), (V{"p.json", "--x", "--payload-path", "p.json"}));
  // An option without a value names no file, so the environment supplies the path.
  EXPECT_EQ(preambleArgs({"--payload"}, "/env.json"), (V{"/env.json", "--payload"}));
}

// The marker file stands for "package installed" and the log records pip calls. Both outlive a
// single command, so state carries over from one ensure call to the next within a test.
class FakeInterpreter : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  std::string py = tmp.file("fakepython");
  std::string log = tmp.file("pip.log");
  std::string marker = tmp.file("installed");

  // "-c import X" succeeds once the marker exists; "-m pip install ..." logs its arguments and,
  // unless told to fail, creates the marker.
  void write(bool pipFails, bool installWorks = true) {
    // In the shell text, ${2#import } strips the leading word, leaving the module name for a
    // message like Python's own.
    std::string s = "#!/bin/sh\n"
                    "if [ \"$1\" = -c ]; then\n"
                    "  [ -e '" + marker + "' ] && exit 0\n"
                    "  echo \"ModuleNotFoundError: No module named '${2#import }'\"; exit 1\n"
                    "fi\n"
                    "echo \"$@\" >> '" + log + "'\n";
    // This branch exits before the marker could be created, so the package stays missing.
    if (pipFails) {
      s += "echo 'error: externally-managed-environment'; exit 1\n";
    } else {
      // Without the marker pip still reports success, which is the case the second import check
      // exists for.
      if (installWorks) s += "touch '" + marker + "'\n";
      s += "echo 'Successfully installed'\n";
    }
    platform::writeFileAtomic(py, s, 0755);
  }
  base::Result<> ensure(const std::string& pkg) {
    // The pin's key includes the extra while the import name doesn't, as with real packages.
    static const PythonPins pins = {{"fakepkg[extra]", "1.2.3"}};
    return ensurePythonImport(base::Context::background(), {py}, pkg, "fakepkg", pins);
  }
};

TEST_F(FakeInterpreter, PinnedPackageIsInstalledForTheUser) {
  write(false);
  ASSERT_TRUE(ensure("fakepkg[extra]"));
  EXPECT_EQ(platform::readFile(log).value_or(""),
            "-m pip install --disable-pip-version-check --user fakepkg[extra]==1.2.3\n");
  ASSERT_TRUE(ensure("fakepkg[extra]"));  // importable now: no second install
  // One logged line ending in a newline splits into two pieces, the line and an empty rest; a
  // second install would make three.
  EXPECT_EQ(base::split(platform::readFile(log).value_or(""), "\n").size(), 2u);
}

TEST_F(FakeInterpreter, InstallFailures) {
  // None of the three stages leaves a marker behind, so each starts with the package missing
  // although they share one folder.
  write(false);
  EXPECT_EQ(ensure("otherpkg").error().message(),
            "install python package otherpkg: no pinned version to install "
            "(ModuleNotFoundError: No module named 'fakepkg')");
  // No log means pip was not started for the unpinned package.
  EXPECT_FALSE(fs::exists(log));

  write(true);
  EXPECT_EQ(ensure("fakepkg[extra]").error().message(),
            "install python package fakepkg[extra]: exit status 1 (error: externally-managed-environment)");

  write(false, false);
  EXPECT_EQ(ensure("fakepkg[extra]").error().message(),
            "python package fakepkg[extra] still is not importable after install: exit status 1 "
            "(ModuleNotFoundError: No module named 'fakepkg')");
}

TEST(PythonRequirements, ChecksImportsAndSkipsBlankPairs) {
  // json ships with Python, so its import works without pip. The blank import name makes the
  // second pair skipped; otherwise that package would fail the call.
  auto ok = ensurePythonRequirements(base::Context::background(), {{"json", "json"}, {"not-a-real-package", " "}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, kPython);
  auto missing = ensurePythonRequirements(base::Context::background(),
                                          {{"velunor-no-such-package", "velunor_no_such_package"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(
      "install python package velunor-no-such-package: no pinned version to install (")) << missing.error().message();
}

}  // namespace
}  // namespace velunor::tools

// remove-ops: runs one of remove's operations from the console, with the run state filled from
// its options and the install folder current as in a pass. For tests; never shipped.
//   remove-ops [--install-folder DIR] [--program NAME] [--vendor NAME] [--answers LIST] OP ...
// (remove-tree DIR runs the whole-folder removal alone.)
// Boxes are printed as "caption|text|answer"; the exit code is 1 when an error box was shown.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions_win32.h"
#include "operations.h"

using namespace setup;

namespace {

// Answers 2, which keeps a wrong command line apart from the 1 of a failed operation.
int usage() {
  std::fputs(
      "usage: remove-ops [--install-folder DIR] [--program NAME] [--vendor NAME] [--answers LIST] OP\n"
      "  normalize TEXT | create-folders PATH | remove-empty-folders PATH\n"
      "  run PROGRAM [--params TEXT] [--hidden] [--limit MS]\n"
      "  link TARGET WORKDIR LINKFILE | read-link LINKFILE\n"
      "  desktop-link TARGET WORKDIR NAME [--remove] | start-menu TARGET WORKDIR NAME [--remove]\n"
      "  runtime-update ADDRESS | remove-service NAME | remove-tree DIR\n",
      stderr);
  return 2;
}

}  // namespace

// Leading options come first, then the operation, then its own arguments in rest. A branch is
// taken only when the argument count fits, so a known operation with the wrong count ends in
// usage() like an unknown one.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string installFolder, program = "Program", vendor, answers;
  size_t i = 0;
  // Options are taken in pairs, and the loop stops at the first word without "--" or when no value
  // can follow. A lone "--program" at the end is thus taken for the operation and ends in usage().
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    if (args[i] == "--install-folder") installFolder = args[i + 1];
    else if (args[i] == "--program") program = args[i + 1];
    else if (args[i] == "--vendor") vendor = args[i + 1];
    else if (args[i] == "--answers") answers = args[i + 1];
    else return usage();
  }
  if (i >= args.size()) return usage();
  const std::string op = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  // Takes the first match out of rest, so the positional arguments can be counted afterwards
  // wherever the switch stood.
  auto flag = [&](const char* name) {
    for (size_t j = 0; j < rest.size(); ++j)
      if (rest[j] == name) {
        rest.erase(rest.begin() + static_cast<long>(j));
        return true;
      }
    return false;
  };
  // Removes the name and its value together and leaves value alone when the name is absent. A name
  // in last place has no value and stays in rest, so "run a.exe --params" still has two words and
  // is refused by the count check.
  auto option = [&](const char* name, std::string& value) {
    for (size_t j = 0; j + 1 < rest.size(); ++j)
      if (rest[j] == name) {
        value = rest[j + 1];
        rest.erase(rest.begin() + static_cast<long>(j), rest.begin() + static_cast<long>(j) + 2);
        return true;
      }
    return false;
  };

  // Shell links are COM objects, so COM has to be started on this thread before an operation makes
  // or reads one.
  CoInitialize(nullptr);
  // Held by a shared pointer so that copies of the callback below use one ScriptedBoxes and its
  // one list of answers. The flush after each line keeps the boxes already shown readable if the
  // operation then crashes.
  auto boxes = std::make_shared<ScriptedBoxes>(answers, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  Win32Actions actions([boxes](HWND h, const std::string& c, const std::string& t, Box k) {
    return (*boxes)(h, c, t, k);
  });
  ProcessEnvironment env;
  RunState s(actions, env);
  // The operations take the program and vendor names from the header, as in a pass; the fields not
  // named here keep their defaults.
  s.header = Header::make({.program = program, .vendor = vendor});
  if (!installFolder.empty()) {
    // normalizePath changes the text in place, so the run state and the process's current folder
    // get the same spelling. Without the option, the state takes the folder the tool was started
    // in.
    normalizePath(installFolder);
    s.installFolder = installFolder;
    actions.setCurrentFolder(installFolder);
  } else {
    s.installFolder = actions.currentFolder();
  }

  // For failures that do not go through s.abort; the last line joins the two into the exit code.
  int rc = 0;
  if (op == "normalize" && rest.size() == 1) {
    std::string p = rest[0];
    normalizePath(p);
    std::printf("%s\n", p.c_str());
  } else if (op == "create-folders" && rest.size() == 1) {
    createFolders(s, rest[0]);
  } else if (op == "remove-empty-folders" && rest.size() == 1) {
    removeEmptyFolders(s, rest[0]);
  } else if (op == "run") {
    std::string params, limit;
    // The switches are taken out first, so what is left must be the program alone: "a.exe --limit
    // 500" leaves one word and a limit of 500.
    const bool hidden = flag("--hidden");
    option("--params", params);
    option("--limit", limit);
    if (rest.size() != 1) return usage();
    runProgram(s, rest[0], params, hidden, false,
               limit.empty() ? kNoLimit : static_cast<uint32_t>(std::stoul(limit)));
    // After an abort no exit line is printed, and the exit code 1 tells of the failure.
    if (!s.abort) std::printf("exit %lu\n", static_cast<unsigned long>(actions.lastExitCode));
  } else if (op == "link" && rest.size() == 3) {
    const int32_t hr = actions.createShellLink(rest[0], rest[1], rest[2], "");
    // A negative HRESULT is a failure. createShellLink is not given the run state, so the result
    // is printed here and carried in rc.
    if (hr < 0) {
      std::printf("link failed: 0x%08lx\n", static_cast<unsigned long>(hr));
      rc = 1;
    }
  } else if (op == "read-link" && rest.size() == 1) {
    std::string target, folder;
    if (!readShellLink(rest[0], target, folder)) {
      std::printf("cannot read %s\n", rest[0].c_str());
      rc = 1;
    } else {
      std::printf("%s\n%s\n", target.c_str(), folder.c_str());
    }
  } else if ((op == "desktop-link" || op == "start-menu") && !rest.empty()) {
    // Taken out before the count, so three words must remain with or without it.
    const bool remove = flag("--remove");
    if (rest.size() != 3) return usage();
    if (op == "desktop-link") placeDesktopLink(s, rest[0], rest[1], rest[2], remove);
    else placeStartMenuEntry(s, rest[0], rest[1], rest[2], remove);
  } else if (op == "runtime-update" && rest.size() == 1) {
    // A refused location is printed but leaves rc at 0, so a test has to look for this line and
    // not at the exit code.
    if (!updateLocationAllowed(rest[0])) std::printf("location refused: %s\n", rest[0].c_str());
    else installRuntimeUpdate(s, rest[0]);
  } else if (op == "remove-service" && rest.size() == 1) {
    removeNtService(s, rest[0]);
  } else if (op == "remove-tree" && rest.size() == 1) {
    // What "remove the whole directory" does, without the question.
    if (!actions.removeTree(rest[0])) rc = 1;
  } else {
    return usage();
  }
  CoUninitialize();
  // rc goes first; otherwise an aborted run gives 1.
  return rc ? rc : s.abort ? 1 : 0;
}

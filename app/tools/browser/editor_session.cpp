// "launch_ps_editor": stages a private copy of the bundled image editor in the workspace, with an
// optional starter file and a session file, and answers the page's file URL for the hidden browser.
#include "app/tools/browser/editor_session.hpp"

#include "app/tools/editor_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <filesystem>

#include "app/tools/args.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;
using base::fail;

namespace {

// Relative and without a slash at either end, so the code that builds a candidate joins it with
// its own "/".
constexpr const char* kEditorFolder = "assets/editors/vuzodi";

// Local time as the session name's fallback and the session file's "openedAt" write it.
std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// The offset is read from tm_gmtoff, the seconds east of UTC that localtime_r fills in, so the
// argument should come from localNow. A zero offset is written as "Z".
std::string rfc3339(const std::tm& tm) {
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before this, because dividing a negative offset would put a minus into both
  // fields. An offset of -12600 becomes 12600, which gives 3 hours and 1800 / 60 = 30 minutes:
  // "-03:30".
  off = std::labs(off);
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

// The extension of the last path element, dot included ("" when it has none).
std::string extensionOf(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken.
  // Cutting the folders off first keeps the dot of "a.b/c" from counting as an extension.
  std::string_view last = path.substr(path.rfind('/') + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

base::Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return base::errnoError(op, path, ec.value());
}

// The editor folder copied whole into the session, beneath the workspace: depth first, each
// folder's entries in lexical order.
base::Result<> copyDirectory(const std::string& from, const ScopedFiles& files, const std::string& to) {
  if (auto r = files.makeDirs(to, 0755); !r) return r;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The entries are gathered first so that they can be sorted. Errors come back in `ec` instead of
  // as exceptions and end the loop, so the check after it tells a broken read from a finished one.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(fsError("read folder", from, ec));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string src = from + "/" + name, dst = to + "/" + name;
    // The status is that of the entry itself, not of what a link points to, so a link to a folder
    // or file matches neither branch below and is skipped.
    auto st = e.symlink_status(ec);
    if (ec) return fail(fsError("stat", src, ec));
    if (fs::is_directory(st)) {
      if (auto r = copyDirectory(src, files, dst); !r) return r;
    } else if (fs::is_regular_file(st)) {
      auto in = platform::openPath(src, O_RDONLY | O_CLOEXEC);
      if (!in) return fail(in.error());
      // The mode is read from the open descriptor rather than from the path, so it belongs to the
      // same file whose bytes are copied.
      auto info = platform::descriptorInfo(in->get(), src);
      if (!info) return fail(info.error());
      auto out = files.openFile(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info->permissions());
      if (!out) return fail(out.error());
      if (auto r = platform::copyStream(in->get(), out->get(), src, dst); !r) return r;
    }
    // Links and special files of the bundle are not part of the editor.
  }
  return {};
}

// `name` in the open folder `dir` removed with all it holds, folders opened without following a
// link: a folder swapped for a link meanwhile is not emptied through it.
base::Result<> removeTreeAt(int dir, const std::string& name, const std::string& shown) {
  // A name that does not exist counts as removed: the first launch of a session has no editor
  // folder to reset.
  auto st = platform::linkStatusAt(dir, name);
  if (!st) return st.error() == ENOENT ? base::Result<>() : fail(base::errnoError("remove", shown, st.error()));
  if (st->isDir) {
    auto sub = platform::openFolderAt(dir, name);
    if (!sub) return fail(base::errnoError("remove", shown, sub.error()));
    // The recursion works from the descriptor of the opened folder and bare entry names. `shown`
    // is the readable path and serves the error messages only.
    auto names = platform::listFolder(sub->get(), shown);
    if (!names) return fail(names.error());
    for (const auto& n : *names) {
      if (auto r = removeTreeAt(sub->get(), n, shown + "/" + n); !r) return r;
    }
    // A folder can be removed only when it is empty, so this has to follow the loop over its
    // entries.
    if (auto r = platform::removeDirAt(dir, name); !r) return fail(base::errnoError("remove", shown, r.error()));
    return {};
  }
  // A link ends up here as well and is itself removed, with its target left alone. An entry that
  // vanished since the status was read is no error, as the aim is reached.
  if (auto r = platform::unlinkAt(dir, name); !r && r.error() != ENOENT) {
    return fail(base::errnoError("remove", shown, r.error()));
  }
  return {};
}

OJson sessionFile(const std::string& editorSession, const std::string& openedAt, const std::string& outputPath,
                  const std::string& sessionDir, const std::string& sessionName, const std::string& source) {
  // Keys in alphabetical order.
  return {{"editor", "velunor-editor"}, {"editorSession", editorSession}, {"openedAt", openedAt},
          {"outputPath", outputPath},   {"sessionDir", sessionDir},       {"sessionName", sessionName},
          {"sourceImagePath", source}};
}

}  // namespace

std::vector<std::string> editorRootCandidates(const std::string& exe, const std::string& cwd) {
  std::vector<std::string> out;
  if (!exe.empty()) {
    std::string dir = base::path::dir(exe);
    // The places near the program come before those near the working folder, and the first
    // existing one wins. An empty `exe` or `cwd` adds nothing, since it would otherwise yield
    // paths from the file system's root.
    out.push_back(dir + "/" + kEditorFolder);
    out.push_back(dir + "/../" + kEditorFolder);
    // Serves a program two levels below a source tree's top: /r/build/bin/velunor leads to
    // /r/app/assets/editors/vuzodi.
    out.push_back(dir + "/../../app/" + kEditorFolder);
  }
  if (!cwd.empty()) {
    out.push_back(cwd + "/app/" + kEditorFolder);
    out.push_back(cwd + "/" + kEditorFolder);
  }
  return out;
}

base::Result<std::string> findBundledVuzoDIRoot() {
  std::string exe = platform::executablePath();
  // An unknown working folder becomes the empty string, which editorRootCandidates leaves out.
  std::string cwd = base::path::currentDir().value_or("");
  std::vector<std::string> tried;
  for (const auto& c : editorRootCandidates(exe, cwd)) {
    auto abs = base::path::abs(c);
    // Different candidates can name one folder: for /c/app/velunor run in /c, both the first
    // candidate and the first one from the working folder are /c/app/assets/editors/vuzodi. It is
    // probed once.
    if (!abs || std::find(tried.begin(), tried.end(), *abs) != tried.end()) continue;
    tried.push_back(*abs);
    if (platform::isDirectory(*abs)) return *abs;
  }
  return fail("Velunor Editor is not available on this machine");
}

namespace {

// Execute settles the paths, saves a starter that the reset would delete, replaces the editor
// folder, and then adds the starter and the session file to the fresh copy. A failing step returns
// at once with a prefix naming the stage; only the session file's write may fail unnoticed.
class vuzoDIEditorTool final : public Tool {
 public:
  explicit vuzoDIEditorTool(FileAccessPolicy policy) : policy_(std::move(policy)) {}
  std::string Name() const override { return "launch_ps_editor"; }
  std::string Description() const override {
    return "Prepare Velunor Editor in a local session folder so the hidden background browser can use it for richer "
           "poster, PSD-style, layered image, and template-edit workflows.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"sessionName", "string", "Optional short name for the editing session."},
        {"sessionDir", "string", "Optional folder where the Velunor Editor session should be prepared."},
        {"sourceImagePath", "string", "Optional image or layered design asset to copy into the session as a starter file."},
        {"sourceDocumentPath", "string",
         "Optional PSD or design document path to stage into the Velunor Editor session when you want to start from a "
         "template."},
        {"outputPath", "string", "Optional suggested export path for the edited image."},
    });
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // Looked up first, so a machine without the bundled editor gets its error before anything in
    // the workspace is changed.
    auto root = findBundledVuzoDIRoot();
    if (!root) return fail(root.error());

    // Read once, so that a name made from the time and the "openedAt" of the session file show the
    // same moment.
    std::tm now = localNow();
    // The slug can be empty even for a name that was given: "!!!" leaves nothing and gets the time
    // stamp, while "My Poster, Final!" becomes "my-poster-final".
    std::string name = slugifyEditorSessionName(stringValue(argValue(args, "sessionName")));
    if (name.empty()) {
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
      name = std::string("ps-editor-session-") + stamp;
    }

    std::string dirArg = stringValue(argValue(args, "sessionDir"));
    if (base::isBlank(dirArg)) dirArg = ".velunor/ps-editor/" + name;
    auto sessionDir = resolvePath(policy_, dirArg);
    if (!sessionDir) return fail(sessionDir.error().wrap("resolve sessionDir"));
    // Only this subfolder is emptied by a later launch. Files beside it in the session folder,
    // such as an earlier export, stay.
    std::string editorDir = *sessionDir + "/ps-editor";
    // Everything is read and written beneath the workspace.
    auto files = ScopedFiles::open(policy_);
    if (!files) return fail(files.error().wrap("prepare Velunor Editor session"));

    // The starter is read before the editor folder is reset: it may be the file an earlier launch
    // staged there.
    std::string starterArg = base::trim(stringValue(argValue(args, "sourceDocumentPath")));
    // The document has precedence: the image is considered only when the document argument is
    // missing or blank.
    if (starterArg.empty()) starterArg = base::trim(stringValue(argValue(args, "sourceImagePath")));
    std::string starter, staged;
    std::optional<std::string> starterCopy;
    if (!starterArg.empty()) {
      auto resolved = resolvePath(policy_, starterArg);
      if (!resolved) return fail(resolved.error().wrap("resolve source document"));
      starter = *resolved;
      // The staged name is fixed apart from the lowercased extension: "Poster.PSD" becomes
      // "velunor-source.psd", and a file without an extension becomes "velunor-source".
      staged = editorDir + "/velunor-source" + base::toLowerUnicode(extensionOf(starter));
      // The trailing slash limits the match to files inside the editor folder, so a sibling such
      // as "ps-editor-output.png" does not count. Other starters survive the reset and are copied
      // from their place later.
      if (starter.starts_with(editorDir + "/")) {
        auto in = files->openFile(starter, O_RDONLY | O_CLOEXEC);
        auto bytes = in ? platform::readAll(in->get(), starter) : base::Result<std::string>(fail(in.error()));
        if (!bytes) return fail(bytes.error().wrap("copy source file into Velunor Editor session"));
        starterCopy = std::move(*bytes);
      }
    }

    // The session folder has to exist before openParent can open it as the parent of the editor
    // folder.
    if (auto r = files->makeDirs(*sessionDir, 0755); !r) return fail(r.error().wrap("reset existing Velunor Editor session"));
    auto parent = files->openParent(editorDir);
    if (!parent) return fail(parent.error().wrap("reset existing Velunor Editor session"));
    // `parent` holds the open session folder and the name "ps-editor" in it. The removal starts
    // from that descriptor, so it must stay open until the removal is done.
    if (auto r = removeTreeAt(parent->first.get(), parent->second, editorDir); !r) {
      return fail(r.error().wrap("reset existing Velunor Editor session"));
    }
    if (auto r = copyDirectory(*root, *files, editorDir); !r) return fail(r.error().wrap("copy bundled Velunor Editor"));

    std::string source;
    if (!starter.empty()) {
      // The test is whether the optional is set, not whether it holds bytes, so an empty starter
      // saved from the old editor folder is still written back.
      base::Result<> copied = starterCopy ? files->replaceFile(staged, *starterCopy, 0644) : files->copyFile(starter, staged);
      if (!copied) return fail(copied.error().wrap("copy source file into Velunor Editor session"));
      source = staged;
    }

    std::string outArg = stringValue(argValue(args, "outputPath"));
    if (base::isBlank(outArg)) outArg = *sessionDir + "/ps-editor-output.png";
    auto outputPath = resolvePath(policy_, outArg);
    if (!outputPath) return fail(outputPath.error().wrap("resolve outputPath"));
    // Only the folder is prepared here. The image itself appears when the canvas is exported.
    if (auto r = files->makeDirs(base::path::dir(*outputPath), 0755); !r) {
      return fail(r.error().wrap("prepare export folder"));
    }

    std::string metadata = editorDir + "/velunor-session.json";
    OJson file = sessionFile(editorDir, rfc3339(now), *outputPath, *sessionDir, name, source);
    std::string text = base::json::write(file, {.escapeHtml = true, .indent = "  "});
    (void)files->replaceFile(metadata, text, 0644);  // best effort: nothing reads it back

    // `source` is the staged copy's path, not the path the caller gave, and stays empty when there
    // was no starter.
    OJson rec = {{"editor", "velunor-editor"},   {"editorUrl", fileURL(editorDir + "/index.html")},
                 {"sessionDir", *sessionDir},    {"editorSessionDir", editorDir},
                 {"sourceImagePath", source},    {"outputPath", *outputPath},
                 {"metadataPath", metadata}};
    return ToolResult{std::move(rec),
                      fmt::format("Prepared Velunor Editor at {}. Open editorUrl with background_browser_open, then use "
                                  "background_browser_click_point, background_browser_drag, and "
                                  "background_browser_export_canvas to edit and export the result.",
                                  *sessionDir)};
  }

 private:
  // Held by value, so the tool does not depend on the lifetime of the policy passed to
  // NewVuzoDIEditorTool.
  FileAccessPolicy policy_;
};

}  // namespace

std::shared_ptr<Tool> NewVuzoDIEditorTool(const FileAccessPolicy& policy) {
  return std::make_shared<vuzoDIEditorTool>(policy);
}

}  // namespace velunor::tools

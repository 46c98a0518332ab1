/*
 * Lists folders, reads files and writes files for callers that pass JSON arguments, within the
 * scope of a policy. Each Execute first turns the path argument into an absolute path with
 * resolvePath, then opens ScopedFiles and does its file work through that, so the scope is checked
 * again at the moment of opening. Failures come back as errors, while a success carries a JSON
 * object and a plain text. The classes are private to this unit and are reached through the
 * factory functions at the end.
 */
#include "app/tools/file_tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "base/base64.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file_info.hpp"

namespace velunor::tools {

using base::fail;

namespace {

class listDirectoryTool : public Tool {
 public:
  explicit listDirectoryTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "list_directory"; }
  std::string Description() const override {
    return fmt::format(
        "List files and folders from {} so you can inspect local save locations before reading or writing files.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema({{"path", "string",
                          "Directory path to inspect. Use an absolute path like C:\\Users\\User\\Desktop in full "
                          "access mode, or a relative path inside the workspace."}});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string raw = textArg(args, "path");
    // A missing or blank path means the workspace. If the working folder is blank too, the
    // argument stays blank and resolvePath refuses it with "path is required".
    if (base::isBlank(raw)) raw = policy.WorkingDir;
    auto dir = resolvePath(policy, raw);
    if (!dir) return fail(dir.error());

    auto files = ScopedFiles::open(policy);
    if (!files) return fail(files.error());
    // O_DIRECTORY makes the open fail on anything but a folder, before any listing starts.
    auto fd = files->openFile(*dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return fail(fd.error());
    auto names = platform::listFolder(fd->get(), *dir);
    if (!names) return fail(names.error());
    // Sorted by byte value, so the output does not depend on the order the system lists in; "Z"
    // comes before "a".
    std::sort(names->begin(), names->end());

    OJson entries = OJson::array();
    std::string text = "Directory: " + *dir;
    for (const auto& name : *names) {
      // A link is listed as itself, not as the folder it may point to.
      auto st = platform::entryInfo(fd->get(), name);
      // An entry can vanish between the listing and this lookup. It is then still listed, as a
      // non-folder and without a size.
      bool haveInfo = st.has_value();
      bool isDir = haveInfo && st->directory();
      // Result maps are written with their keys in byte order.
      OJson entry = {{"isDir", isDir}, {"name", name}};
      if (haveInfo) entry["size"] = st->size;
      entries.push_back(std::move(entry));
      text += "\n" + name + (isDir ? "/" : "");
    }
    return ToolResult{{{"entries", std::move(entries)}, {"path", *dir}}, std::move(text)};
  }

 private:
  FileAccessPolicy policy;
};

// Returns a file's content as text when all of it is valid UTF-8, else as base64; the "encoding"
// field tells the caller which one it got. The whole file is held in memory.
class readFileTool : public Tool {
 public:
  explicit readFileTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "read_file"; }
  std::string Description() const override {
    return fmt::format("Read an existing local file from {} before editing, checking, or reusing its contents.",
                       scopeDescription(policy));
  }
  OJson Schema() const override { return objectSchema({{"path", "string", "File path to read."}}, {"path"}); }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return fail(path.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return fail(files.error());
    // Not blocking: a pipe would wait for a writer before the check below could refuse it.
    auto fd = files->openFile(*path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fail(fd.error());
    // A device or a pipe would be read without end, or block the call for good.
    if (auto st = platform::descriptorInfo(fd->get(), *path); st && !st->regular() && !st->directory()) {
      return fail(fmt::format("read {}: not a regular file", *path), base::ErrorKind::InvalidArgument);
    }
    auto data = platform::readAll(fd->get(), *path);
    if (!data) return fail(data.error());
    if (base::validUtf8(*data)) {
      // The JSON takes a copy of the content, so it must be built before the next line moves the
      // string away.
      OJson result = {{"content", *data}, {"encoding", "utf-8"}, {"path", *path}};
      return ToolResult{std::move(result), std::move(*data)};
    }
    // Base64 turns every 3 bytes into 4 characters, so 300 bytes become 400. They go only into the
    // JSON; the plain text just says that the file is binary.
    OJson result = {{"content", base::base64::encode(*data)}, {"encoding", "base64"}, {"path", *path}};
    return ToolResult{std::move(result), fmt::format("Binary file at {} returned as base64.", *path)};
  }

 private:
  FileAccessPolicy policy;
};

class writeFileTool : public Tool {
 public:
  explicit writeFileTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "write_file"; }
  std::string Description() const override {
    return fmt::format(
        "Create or overwrite a local file in {}. Use this when the user asks you to save code, text, JSON, HTML, "
        "images, or other output to disk.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"path", "string", "Destination file path."},
            {"content", "string", "The file contents. For binary files, pass base64 text and set encoding to base64."},
            {"encoding", "string",
             "Optional content encoding. Use utf-8 for normal text files or base64 for binary output."},
        },
        {"path", "content"});
  }

  // The arguments are checked and the content is decoded before anything on disk is touched, so an
  // unknown encoding or broken base64 leaves no new folder and no changed file.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    auto path = resolvePath(policy, textArg(args, "path"));
    if (!path) return fail(path.error());
    // Anything but text (null included) would silently empty the file.
    if (auto it = args.find("content"); it != args.end() && !it->is_string()) {
      return fail("content must be a string", base::ErrorKind::InvalidArgument);
    }
    std::string content = textArg(args, "content");
    std::string rawEncoding = textArg(args, "encoding");
    // Case and outer spaces do not matter: " UTF-8 " becomes "utf-8". The result reports this
    // form, which is empty when no encoding was given.
    std::string encoding = base::toLowerUnicode(base::trim(rawEncoding));

    std::string bytes;
    if (encoding.empty() || encoding == "text" || encoding == "utf8" || encoding == "utf-8") {
      bytes = std::move(content);
    } else if (encoding == "base64") {
      auto decoded = base::base64::decode(content);
      if (!decoded) return fail(decoded.error().wrap("decode base64 content"));
      bytes = std::move(*decoded);
    } else {
      // The message quotes the encoding as the caller sent it, not the lowered form.
      return fail(fmt::format("unsupported encoding {}", base::quote(rawEncoding)), base::ErrorKind::InvalidArgument);
    }

    // With `create` set, a workspace folder that does not exist yet is made first, since it must
    // exist to be held open.
    auto files = ScopedFiles::open(policy, true);
    if (!files) return fail(files.error());
    // For "a/b/c.txt" this makes "a" and "a/b"; the write below needs the folder to be there.
    if (auto made = files->makeDirs(base::path::dir(*path)); !made) {
      return fail(made.error().wrap("create parent directories"));
    }
    // The new bytes replace the file whole, yet as an overwrite would: a link keeps pointing at the
    // file it names and an existing file keeps its permissions.
    if (auto w = files->overwriteFile(*path, bytes); !w) return fail(w.error());

    // Counts the bytes written, not the characters received: the base64 text "aGk=" is reported as
    // 2.
    OJson result = {{"bytes", bytes.size()}, {"encoding", encoding}, {"path", *path}};
    return ToolResult{std::move(result), fmt::format("Saved {} bytes to {}", bytes.size(), *path)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// Each tool keeps its own copy of the policy, so a later change to the caller's object does not
// reach a tool already made.
std::shared_ptr<Tool> NewListDirectoryTool(const FileAccessPolicy& policy) {
  return std::make_shared<listDirectoryTool>(policy);
}
std::shared_ptr<Tool> NewReadFileTool(const FileAccessPolicy& policy) { return std::make_shared<readFileTool>(policy); }
std::shared_ptr<Tool> NewWriteFileTool(const FileAccessPolicy& policy) {
  return std::make_shared<writeFileTool>(policy);
}

}  // namespace velunor::tools

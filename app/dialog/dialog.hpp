#pragma once
// Native dialogs: an open-file dialog that picks several existing files, a folder browser and an
// error box. Each is a small request whose setters chain, shown by its last call; it has no owner
// window and blocks the calling task until the user closes it. They are zenity's dialogs, run as a
// child process (the desktop's own file chooser, on any thread, without a loop of ours).
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::dialog {

struct FileFilter {
  std::string Desc;
  std::vector<std::string> Extensions;  // without the dot
};

// The user closed a dialog without choosing; its text is "Cancelled".
const base::Error& DialogCancelled();

// The dialog program itself failed; its text names the code.
struct DialogError : base::ErrorDetail {
  int code = 0;
};

class FileBuilder {
 public:
  FileBuilder& Title(std::string title);
  FileBuilder& StartDir(std::string dir);
  FileBuilder& Filter(std::string desc, std::vector<std::string> extensions);
  // The full paths chosen, in the dialog's order.
  base::Result<std::vector<std::string>> LoadMultiple() const;

  // The dialog program's arguments (after its name).
  std::vector<std::string> arguments() const;

 private:
  std::string title_, startDir_;
  std::vector<FileFilter> filters_;
};

class DirectoryBuilder {
 public:
  DirectoryBuilder& Title(std::string title);
  DirectoryBuilder& StartDir(std::string dir);
  DirectoryBuilder& ShowHidden(bool show);
  base::Result<std::string> Browse() const;

  std::vector<std::string> arguments() const;

 private:
  std::string title_, startDir_;
  bool showHidden_ = false;
};

class MsgBuilder {
 public:
  explicit MsgBuilder(std::string message) : message_(std::move(message)) {}
  MsgBuilder& Title(std::string title);
  // Shows the message as an error box and returns when the user closes it.
  void Error() const;

  std::vector<std::string> arguments() const;

 private:
  std::string title_, message_;
};

FileBuilder File();
DirectoryBuilder Directory();
// The message is taken as it is (percent signs included).
MsgBuilder Message(std::string message);

// The one filter entry a filter list makes: "Desc | *.a *.b …".
std::string filterArgument(const FileFilter& f);
// The dialog's answer split into full paths: one path, or several joined by the separator; the
// trailing line end is not part of the last one. Empty output gives no paths.
std::vector<std::string> parseMultipleFilenames(std::string_view output);

}  // namespace velunor::dialog

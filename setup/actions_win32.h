// The Win32 side of Actions. The dialog's controls are used when a dialog is set; without one
// (remove-ops) the path field is a plain text and status lines go nowhere.
#pragma once

#include <windows.h>

#include <functional>

#include "actions.h"

namespace setup {

// Dialog 101 and its controls.
constexpr int kDialogId = 101;
constexpr int kIconId = 105;
constexpr int kPathField = 1000;
constexpr int kButton = 1002;
constexpr int kStatusLine = 1006;
constexpr int kProgressBar = 1012;
constexpr int kPathLabel = 1013;
constexpr int kBrowseButton = 1014;

using BoxFunction =
    std::function<Answer(HWND owner, const std::string& caption, const std::string& text, Box kind)>;

// MessageBoxA with the icon and buttons of each kind.
Answer systemMessageBox(HWND owner, const std::string& caption, const std::string& text, Box kind);

class Win32Actions : public Actions {
 public:
  explicit Win32Actions(BoxFunction box) : box_(std::move(box)) {}
  HWND dialog = nullptr;
  std::string field;             // the path field without a dialog
  DWORD lastExitCode = 0;        // of the process closed last

  Answer messageBox(const std::string& caption, const std::string& text, Box kind) override;
  void setStatus(const std::string& text) override;
  void setProgressRange(uint32_t count) override;
  void setProgress(uint32_t position) override;
  void setButton(const std::string& text) override;
  std::string pathField() override;
  void setPathField(const std::string& text) override;

  std::string currentFolder() override;
  bool setCurrentFolder(const std::string& path) override;
  uint32_t createFolder(const std::string& path, bool protect) override;
  bool removeFolder(const std::string& path) override;
  bool removeTree(const std::string& path) override;

  bool fileExists(const std::string& path) override;
  std::unique_ptr<OutFile> createFile(const std::string& path, uint32_t& err) override;
  uint32_t deleteFile(const std::string& path) override;

  uint32_t start(const std::string& program, const std::string& params, const std::string& folder,
                 bool hidden, uint64_t& process) override;
  bool wait(uint64_t process, uint32_t limitMs) override;
  void terminate(uint64_t process, uint32_t exitCode) override;
  void closeProcess(uint64_t process) override;

  int32_t createShellLink(const std::string& target, const std::string& folder,
                          const std::string& linkFile, const std::string& description) override;
  std::optional<std::string> shellFolder(const std::string& name) override;

  std::optional<std::string> serviceBinary(const std::string& name) override;
  void stopService(const std::string& name, uint32_t waitMs) override;
  bool deleteService(const std::string& name) override;
  void deleteEventLogSource(const std::string& name) override;

  uint64_t holdSignedFile(const std::string& path) override;
  void releaseHold(uint64_t hold) override;

  bool keyExists(const std::string& key) override;
  std::optional<std::string> readValue(const std::string& key, const std::string& name) override;
  uint32_t writeValue(const std::string& key, const std::string& name,
                      const std::string& value) override;
  void deleteKey(const std::string& key) override;

  std::vector<std::string> guardedFolders() override;

 private:
  BoxFunction box_;
};

// Reads a link back through IShellLinkA: its target and working folder.
bool readShellLink(const std::string& linkFile, std::string& target, std::string& folder);

// Message boxes answered from a list ("yes,no,..."; Yes once it runs out), each written as a
// line "caption|text|answer" (line breaks as "\n") to a sink.
class ScriptedBoxes {
 public:
  ScriptedBoxes(const std::string& answers, std::function<void(const std::string&)> sink);
  Answer operator()(HWND, const std::string& caption, const std::string& text, Box kind);

 private:
  std::vector<std::string> answers_;
  size_t next_ = 0;
  std::function<void(const std::string&)> sink_;
};

}  // namespace setup

// Everything a pass does to the system goes through Actions: the dialog and its boxes, folders,
// files, program starts and waits, links, services, the signature check and the registry.
// actions_win32.cpp is the real one; the tests record calls with a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package.h"

namespace setup {

// The Windows error codes the pass tells apart.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorAlreadyExists = 183;

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

enum class Box { Error, Info, Question };  // Question: information icon, Yes and No
enum class Answer { Ok, Yes, No };

class Actions {
 public:
  virtual ~Actions() = default;

  // The dialog. Every box is owned by it; boxes answer Ok, or Yes or No for a question.
  virtual Answer messageBox(const std::string& caption, const std::string& text, Box kind) = 0;
  virtual void setStatus(const std::string& text) = 0;
  virtual void setProgressRange(uint32_t count) = 0;
  virtual void setProgress(uint32_t position) = 0;
  virtual void setButton(const std::string& text) = 0;
  virtual std::string pathField() = 0;
  virtual void setPathField(const std::string& text) = 0;

  // Folders. createFolder answers 0 or the system error code; protect gives a new folder the
  // install folder's access list. removeFolder removes only an empty folder. removeTree removes
  // a folder with everything below it, links as links, never entered.
  virtual std::string currentFolder() = 0;
  virtual bool setCurrentFolder(const std::string& path) = 0;
  virtual uint32_t createFolder(const std::string& path, bool protect) = 0;
  virtual bool removeFolder(const std::string& path) = 0;
  virtual bool removeTree(const std::string& path) = 0;

  // Files. deleteFile answers 0 or the system error code.
  virtual bool fileExists(const std::string& path) = 0;
  virtual std::unique_ptr<OutFile> createFile(const std::string& path, uint32_t& err) = 0;
  virtual uint32_t deleteFile(const std::string& path) = 0;

  // Programs, started through the shell with the process kept. start answers 0 or the system
  // error code; wait answers whether the process ended within the limit.
  virtual uint32_t start(const std::string& program, const std::string& params,
                         const std::string& folder, bool hidden, uint64_t& process) = 0;
  virtual bool wait(uint64_t process, uint32_t limitMs) = 0;
  virtual void terminate(uint64_t process, uint32_t exitCode) = 0;
  virtual void closeProcess(uint64_t process) = 0;

  // Shell links: the COM result (negative on failure). shellFolder reads a value of the Shell
  // Folders key.
  virtual int32_t createShellLink(const std::string& target, const std::string& folder,
                                  const std::string& linkFile, const std::string& description) = 0;
  virtual std::optional<std::string> shellFolder(const std::string& name) = 0;

  // NT services.
  virtual std::optional<std::string> serviceBinary(const std::string& name) = 0;
  virtual void stopService(const std::string& name, uint32_t waitMs) = 0;
  virtual bool deleteService(const std::string& name) = 0;
  virtual void deleteEventLogSource(const std::string& name) = 0;

  // Opens the file with read sharing only and checks that Microsoft signed it. Answers a hold
  // (0 when refused) that keeps the file from being replaced until released.
  virtual uint64_t holdSignedFile(const std::string& path) = 0;
  virtual void releaseHold(uint64_t hold) = 0;

  // HKEY_LOCAL_MACHINE in its 32-bit view. writeValue creates the key and answers 0 or the
  // error code.
  virtual bool keyExists(const std::string& key) = 0;
  virtual std::optional<std::string> readValue(const std::string& key, const std::string& name) = 0;
  virtual uint32_t writeValue(const std::string& key, const std::string& name,
                              const std::string& value) = 0;
  virtual void deleteKey(const std::string& key) = 0;

  // Folders that are never removed whole: the Windows and system folders, the Program Files
  // folders, the user's profile.
  virtual std::vector<std::string> guardedFolders() = 0;
};

}  // namespace setup

// A recording Actions for the tests: a small file system in memory (paths compared without
// case, as Windows does), a registry, and one line per call that changes something.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>

#include "actions.h"
#include "operations.h"

namespace setup::test {

// Lets code that works through Actions run without touching the disk, the registry or any process.
// A test fills the public members first, runs the code, then reads log, boxes and the changed
// maps. File and folder calls turn their path into a key with k(), so entries in files, folders,
// failCreate, failDelete and failFolder must be full lower-case paths without a trailing
// backslash, while the log keeps the caller's spelling. Relative paths depend on cwd, which
// setCurrentFolder changes.
class FakeActions : public Actions {
 public:
  std::vector<std::string> log;
  std::vector<std::string> boxes;  // caption|text
  std::deque<Answer> answers;      // for questions; Yes once they run out
  std::string field = "C:\\Prog";
  std::string cwd = "C:\\start";
  std::map<std::string, std::string> files;  // lower-cased path -> content
  // The drive itself is listed because createFolder and createFile require the parent folder to
  // exist.
  std::set<std::string> folders{"c:", "c:\\start"};
  std::set<std::string> failCreate;         // paths whose createFile fails
  std::map<std::string, uint32_t> failDelete;  // path -> error code
  std::map<std::string, uint32_t> failFolder;  // path -> error code
  std::map<std::string, std::map<std::string, std::string>> registry;
  std::map<std::string, std::string> services;  // name -> binary path
  // Keys must be lower case, since shellFolder lowers the name it looks up.
  std::map<std::string, std::string> shell{{"desktop", "C:\\Users\\u\\Desktop"},
                                           {"programs", "C:\\Users\\u\\Start Menu\\Programs"}};
  // Matched against the program text exactly as it was given to start.
  std::set<std::string> waitTimesOut;  // programs still running at their limit
  std::set<std::string> signedFiles;
  std::function<void(const std::string&)> onStart;  // called with each started program
  std::string lastStatus;
  // Lets a test raise a stop flag while a question is open, before its answer is returned.
  std::atomic<bool>* stopOnQuestion = nullptr;  // set when a question is shown

  // With cwd "C:\start", "a.txt" becomes "C:\start\a.txt"; a path whose second character is a
  // colon stays as it is.
  std::string full(const std::string& p) const {
    if (p.size() >= 2 && p[1] == ':') return p;
    return cwd + "\\" + p;
  }
  std::string k(const std::string& p) const { return lowerAscii(full(p)); }

  Answer messageBox(const std::string& caption, const std::string& text, Box kind) override {
    boxes.push_back(caption + "|" + text);
    log.push_back("box " + caption + "|" + text);
    // Other kinds do not use up an entry of answers.
    if (kind != Box::Question) return Answer::Ok;
    if (stopOnQuestion) *stopOnQuestion = true;
    if (answers.empty()) return Answer::Yes;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void setStatus(const std::string& text) override { lastStatus = text; }
  void setProgressRange(uint32_t) override {}
  void setProgress(uint32_t) override {}
  void setButton(const std::string& text) override { log.push_back("button " + text); }
  std::string pathField() override { return field; }
  void setPathField(const std::string& text) override { field = text; }

  std::string currentFolder() override { return cwd; }
  bool setCurrentFolder(const std::string& path) override {
    if (!folders.count(k(path))) return false;
    cwd = full(path);
    return true;
  }
  // A forced error comes first, even for a folder that exists. One level is made per call:
  // "C:\a\b" gives kErrorPathNotFound until "C:\a" is there.
  uint32_t createFolder(const std::string& path, bool protect) override {
    const std::string p = k(path);
    if (failFolder.count(p)) return failFolder[p];
    if (folders.count(p)) return kErrorAlreadyExists;
    if (!folders.count(lowerAscii(folderPart(full(path))))) return kErrorPathNotFound;
    folders.insert(p);
    log.push_back(std::string(protect ? "mkdir-protected " : "mkdir ") + full(path));
    return 0;
  }
  // Takes a key from k(). The added backslash keeps "c:\app2\x" from counting as content of
  // "c:\app".
  bool empty(const std::string& p) const {
    for (const auto& [f, _] : files)
      if (f.starts_with(p + "\\")) return false;
    for (const auto& f : folders)
      if (f.starts_with(p + "\\")) return false;
    return true;
  }
  bool removeFolder(const std::string& path) override {
    const std::string p = k(path);
    if (!folders.count(p) || !empty(p)) return false;
    folders.erase(p);
    log.push_back("rmdir " + full(path));
    return true;
  }
  // Logs and answers true even when nothing was there to remove.
  bool removeTree(const std::string& path) override {
    const std::string p = k(path);
    std::erase_if(files, [&](const auto& f) { return f.first.starts_with(p + "\\"); });
    std::erase_if(folders, [&](const auto& f) { return f == p || f.starts_with(p + "\\"); });
    log.push_back("rmtree " + full(path));
    return true;
  }

  bool fileExists(const std::string& path) override {
    return files.count(k(path)) || folders.count(k(path));
  }
  // Appends under the key createFile made. It refers to the FakeActions object and must not
  // outlive it.
  struct Writer : OutFile {
    FakeActions& f;
    std::string path;
    Writer(FakeActions& fa, std::string p) : f(fa), path(std::move(p)) {}
    bool write(const void* buf, uint32_t n) override {
      f.files[path].append(static_cast<const char*>(buf), n);
      return true;
    }
  };
  std::unique_ptr<OutFile> createFile(const std::string& path, uint32_t& err) override {
    const std::string p = k(path);
    if (failCreate.count(p) || !folders.count(lowerAscii(folderPart(full(path))))) {
      err = kErrorPathNotFound;
      return nullptr;
    }
    // The file exists, empty, from here on, even if nothing is written; earlier content is
    // dropped.
    files[p].clear();
    log.push_back("write " + full(path));
    return std::make_unique<Writer>(*this, p);
  }
  uint32_t deleteFile(const std::string& path) override {
    const std::string p = k(path);
    // A forced error leaves the file in place.
    if (failDelete.count(p)) return failDelete[p];
    if (!files.erase(p)) return kErrorFileNotFound;
    log.push_back("delete " + full(path));
    return 0;
  }

  // A process number is its index here plus one: the first start gives 1, and wait(1) reads entry
  // 0. Entries are not removed, so numbers stay valid after closeProcess.
  std::vector<std::string> running;
  uint32_t start(const std::string& program, const std::string& params, const std::string& folder,
                 bool hidden, uint64_t& process) override {
    log.push_back(std::string(hidden ? "start-hidden " : "start ") + program +
                  (params.empty() ? "" : " " + params) + " [in " + folder + "; cwd " + cwd + "]");
    // Runs before start returns, so a test can make the changes the program would have made.
    if (onStart) onStart(program);
    running.push_back(program);
    process = running.size();
    return 0;
  }
  // Returns at once; waitTimesOut alone decides the result, whatever the limit.
  bool wait(uint64_t process, uint32_t limitMs) override {
    const std::string& program = running.at(process - 1);
    log.push_back("wait " + program +
                  (limitMs == kNoLimit ? std::string() : " " + std::to_string(limitMs) + " ms"));
    return !waitTimesOut.count(program);
  }
  void terminate(uint64_t process, uint32_t exitCode) override {
    log.push_back("terminate " + running.at(process - 1) + " " + std::to_string(exitCode));
  }
  void closeProcess(uint64_t) override {}

  // The link is kept as a file holding "target|folder", so fileExists and deleteFile see it.
  // linkFile is not completed with cwd and must be a full path.
  int32_t createShellLink(const std::string& target, const std::string& folder,
                          const std::string& linkFile, const std::string&) override {
    if (!folders.count(lowerAscii(folderPart(linkFile)))) return -1;
    files[lowerAscii(linkFile)] = target + "|" + folder;
    log.push_back("link " + linkFile + " -> " + target + " [in " + folder + "]");
    return 0;
  }
  std::optional<std::string> shellFolder(const std::string& name) override {
    auto it = shell.find(lowerAscii(name));
    if (it == shell.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> serviceBinary(const std::string& name) override {
    auto it = services.find(name);
    if (it == services.end()) return std::nullopt;
    return it->second;
  }
  void stopService(const std::string& name, uint32_t waitMs) override {
    log.push_back("stop-service " + name + " " + std::to_string(waitMs) + " ms");
  }
  // The call is logged even for an unknown service; the result tells whether there was one.
  bool deleteService(const std::string& name) override {
    log.push_back("delete-service " + name);
    return services.erase(name) > 0;
  }
  void deleteEventLogSource(const std::string& name) override {
    log.push_back("delete-eventlog " + name);
  }

  uint64_t holdSignedFile(const std::string& path) override {
    log.push_back("check " + path);
    // Signed files share the hold number 7, so a release line does not tell which file it was for;
    // 0 means no hold.
    return signedFiles.count(lowerAscii(path)) ? 7 : 0;
  }
  void releaseHold(uint64_t hold) override { log.push_back("release " + std::to_string(hold)); }

  bool keyExists(const std::string& key) override { return registry.count(key) > 0; }
  std::optional<std::string> readValue(const std::string& key, const std::string& name) override {
    auto it = registry.find(key);
    // Checked before the lookup below, which would otherwise add an empty value.
    if (it == registry.end() || !it->second.count(name)) return std::nullopt;
    return it->second[name];
  }
  // Writing a value of this name is refused and leaves the registry and the log unchanged.
  std::string failValue;
  uint32_t writeValue(const std::string& key, const std::string& name,
                      const std::string& value) override {
    if (name == failValue) return kErrorAccessDenied;
    registry[key][name] = value;
    log.push_back("reg " + key + " " + name + "=" + value);
    return 0;
  }
  // Removes this exact key; subkeys are entries of their own and stay.
  void deleteKey(const std::string& key) override {
    registry.erase(key);
    log.push_back("delete-key " + key);
  }

  std::vector<std::string> guarded{"C:\\Windows", "C:\\Windows\\System32", "C:\\Program Files",
                                   "C:\\Program Files (x86)", "C:\\Users\\u"};
  std::vector<std::string> guardedFolders() override { return guarded; }

  // Log lines that begin with the given word.
  std::vector<std::string> only(const std::string& word) const {
    std::vector<std::string> v;
    // The space after the word keeps "start" from also matching "start-hidden" lines.
    for (const auto& l : log)
      if (l.starts_with(word + " ")) v.push_back(l);
    return v;
  }
};

}  // namespace setup::test

#pragma once
// Checked paths handed to a helper program (Python, ffmpeg) that opens them by name, without the
// workspace resolving that name again after the check: an input is opened beneath the workspace
// now, and the helper reads it through a name in a private folder that leads to that descriptor;
// an output the helper writes into the private folder, and it is moved to its place beneath the
// workspace's descriptor when the helper is done. A folder swapped for a link meanwhile is neither
// read nor written through.
#include <string>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"
#include "base/error.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

class StagedFiles {
 public:
  static base::Result<StagedFiles> open(const FileAccessPolicy& policy);
  StagedFiles(StagedFiles&& o) noexcept;
  StagedFiles& operator=(StagedFiles&&) = delete;
  // Removes the private folder and whatever is left in it.
  ~StagedFiles();

  // The name a helper reads the regular file `path` (as resolvePath returned it) by, with the
  // same last element, valid while this lives. A path that does not exist is handed over as a
  // name that leads nowhere, so that the helper reports it missing as it would have.
  base::Result<std::string> input(const std::string& path);
  // input() of each path, in order.
  base::Result<std::vector<std::string>> inputs(const std::vector<std::string>& paths);
  // The name a helper writes `path`'s content under (the same last element; its folder exists);
  // nothing is at `path` until commit().
  base::Result<std::string> output(const std::string& path);
  // A name in the private folder for a file the helpers pass between them, never moved anywhere.
  base::Result<std::string> scratch(const std::string& name);
  // A folder a helper fills for the folder `path`: each regular file it leaves at its top goes to
  // `path` (made) in commit(), replacing what stands there under that name.
  base::Result<std::string> outputFolder(const std::string& path);
  // The helper's answer with every staged name in its strings told as the path it stands for.
  void reveal(OJson& answer) const;
  std::string reveal(std::string text) const;
  base::Error reveal(const base::Error& e) const;
  // Every output moved to its path (its folders made), replacing whatever stands there (a link
  // is replaced, not followed), in the order they were asked for. One the helper did not write is
  // "<path>: the helper wrote no file", and the outputs after it stay unplaced.
  base::Result<> commit();

 private:
  StagedFiles() = default;
  struct Output {
    std::string folder;  // below the private folder
    std::string name;    // "" for a whole folder
    std::string path;    // where it goes
  };
  base::Result<std::string> subFolder(std::string_view kind);

  ScopedFiles files_;
  std::string dir_;  // the private folder
  platform::Fd dirFd_;
  std::vector<platform::Fd> inputs_;
  std::vector<Output> outputs_;
  std::vector<std::pair<std::string, std::string>> shown_;  // staged folder -> the folder it stands for
  int next_ = 0;
};

}  // namespace velunor::tools

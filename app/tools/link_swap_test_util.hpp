#pragma once
// Tests of the tools' confinement: a workspace folder and a link to the outside change places over
// and over, from a thread, while a tool runs through the folder's name.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velunor::tools::testing {

class LinkSwapper {
 public:
  // `folder` (a real folder) and `link` (a link that leads outside) swap until stop().
  LinkSwapper(std::string folder, std::string link) : folder_(std::move(folder)), link_(std::move(link)) {
    thread_ = std::thread([this] {
      while (!stop_) ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    });
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;
  ~LinkSwapper() { stop(); }

  // Ends the swapping with the folder under its own name again.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (std::filesystem::is_symlink(folder_)) {
      ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    }
  }

 private:
  std::string folder_;
  std::string link_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every name below `folder`, relative and sorted, links not followed.
inline std::vector<std::string> treeOf(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velunor::tools::testing

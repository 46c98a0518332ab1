// remove-pack: builds and lists remove's packages for tests. Never shipped.
//   remove-pack build MANIFEST.json OUT [--image IMAGE]   (IMAGE instead of the manifest's "image")
//   remove-pack list FILE [--install-folder TEXT] [--system-folder TEXT]
//   remove-pack uninstaller SETUP OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "pack.h"

namespace {

// 2 stands for a wrong command line; failures of the work itself give 1.
int usage() {
  std::cerr << "usage: remove-pack build MANIFEST.json OUT [--image IMAGE]\n"
               "       remove-pack list FILE [--install-folder TEXT] [--system-folder TEXT]\n"
               "       remove-pack uninstaller SETUP OUT\n";
  return 2;
}

// Fails when the file cannot be opened. An empty file loads as no bytes and is left to the header
// check in pack.
bool load(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Written beside the target and renamed, so a failed run leaves no half file.
  const std::string tmp = path + ".tmp";
  {
    // The inner block ends the stream's life before the rename, so buffered bytes are written out
    // and the file is closed by then; Windows can refuse to rename an open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  // An existing target is replaced. The error_code form reports a failure as a value, so save
  // answers false instead of throwing.
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  // The commands all need a file in argv[2], so it can be read without a further check below.
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "build" && (argc == 4 || (argc == 6 && std::string(argv[4]) == "--image"))) {
    std::ifstream in(argv[2]);
    if (!in) {
      std::cerr << "remove-pack: cannot read " << argv[2] << "\n";
      return 1;
    }
    nlohmann::json manifest;
    try {
      manifest = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
      std::cerr << "remove-pack: " << argv[2] << ": " << e.what() << "\n";
      return 1;
    }
    // build takes relative names from the manifest's folder, but a path on the command line is
    // meant from the current one, so it is made absolute first.
    if (argc == 6) manifest["image"] = std::filesystem::absolute(argv[5]).string();
    std::vector<uint8_t> out;
    // A bare "m.json" has an empty parent path. Passed on as it is, build would join it to "/name"
    // at the root of the file system, hence the ".".
    const std::string base = std::filesystem::path(argv[2]).parent_path().string();
    std::string err;
    // Wrong value types in the manifest throw out of build; they are turned into err so that both
    // kinds of failure end below, before anything is saved.
    try {
      err = setup::pack::build(manifest, base.empty() ? "." : base, out);
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (!err.empty()) {
      std::cerr << "remove-pack: " << err << "\n";
      return 1;
    }
    if (!save(argv[3], out)) {
      std::cerr << "remove-pack: cannot write " << argv[3] << "\n";
      return 1;
    }
    return 0;
  }
  if (cmd == "list") {
    setup::pack::ListOptions options;
    for (int i = 3; i < argc; ++i) {
      const std::string a = argv[i];
      // ++i takes the value along with its name; an option without a value falls through to
      // usage().
      if (a == "--install-folder" && i + 1 < argc) options.installFolder = argv[++i];
      else if (a == "--system-folder" && i + 1 < argc) options.systemFolder = argv[++i];
      else return usage();
    }
    std::vector<uint8_t> bytes;
    if (!load(argv[2], bytes)) {
      std::cerr << "remove-pack: cannot read " << argv[2] << "\n";
      return 1;
    }
    std::string out;
    const int rc = setup::pack::list(bytes, options, out);
    // Written on failure too, since the error line is part of out.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return rc;
  }
  if (cmd == "uninstaller" && argc == 4) {
    std::vector<uint8_t> bytes, out;
    if (!load(argv[2], bytes)) {
      std::cerr << "remove-pack: cannot read " << argv[2] << "\n";
      return 1;
    }
    const std::string err = setup::pack::uninstaller(bytes, out);
    if (!err.empty()) std::cerr << "remove-pack: " << err << "\n";
    // Saved even when err is set, so a test can look at the entries written before the error box;
    // the exit code still becomes 1. If the package was refused before the pass, out is empty and
    // so is the saved file.
    if (!save(argv[3], out)) {
      std::cerr << "remove-pack: cannot write " << argv[3] << "\n";
      return 1;
    }
    return err.empty() ? 0 : 1;
  }
  return usage();
}

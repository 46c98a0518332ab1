/*
 * Freezes a folder into a ZIP in a private temporary file and later gives out those bytes once, in
 * exchange for a random receipt. Capture walks the folder, writes and digests the archive, and
 * records its path, digest, command and expiry in the shared table of releases. Publishing looks
 * up the receipt, copies the archive to a new file while hashing it, and drops the entry once the
 * digest matches. An unpublished entry goes through its timer or through the sweep at a later
 * capture.
 */
#include "app/tools/sandbox/validated_release.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/tables.hpp"
#include "base/context.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "internal/document/zip.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

constexpr auto kReleaseLife = std::chrono::minutes(30);
// Compared after expired entries are swept, so eight live receipts may wait and a ninth capture is
// refused.
constexpr size_t kMaxPending = 8;

// The 30-minute timers ride on the contexts' shared timer thread; spent ones are dropped at the
// next capture, never from inside a callback.
struct ReleaseTimers {
  std::mutex mu;
  struct Timer {
    base::Context ctx = base::Context::background();
    std::function<void()> cancel;
    base::ContextCallback callback;
  };
  // Owning pointers keep each timer at one address while the vector grows, and keep it alive after
  // the call that started it.
  std::vector<std::unique_ptr<Timer>> timers;
};
ReleaseTimers& releaseTimers() {
  static ReleaseTimers t;
  return t;
}

// The error code is dropped on purpose of cleanup: a file that is already gone does not stop the
// caller.
void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void startExpiryTimer(const std::string& receipt) {
  auto& t = releaseTimers();
  std::lock_guard lk(t.mu);
  std::erase_if(t.timers, [](const auto& timer) { return timer->ctx.done(); });
  auto timer = std::make_unique<ReleaseTimers::Timer>();
  auto [ctx, cancel] = base::Context::background().withTimeout(kReleaseLife);
  timer->ctx = ctx;
  timer->cancel = cancel;
  // The receipt is captured by value because the callback runs after this call has returned. A
  // published receipt has left the table by then, so the callback finds nothing and leaves.
  timer->callback = ctx.onDone([receipt] {
    auto& table = validatedReleases();
    std::lock_guard lk(table.mu);
    auto it = table.byReceipt.find(receipt);
    if (it == table.byReceipt.end()) return;
    removeFile(it->second.archive);
    table.byReceipt.erase(it);
  });
  t.timers.push_back(std::move(timer));
}

struct Walked {
  std::vector<std::pair<std::string, std::string>> files;  // entry name, path
};

base::Result<Walked> walkRelease(const std::string& folder, ReleaseLimits limits) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // A failed open or step sets ec, which ends the loop and is reported below. Directory links are
  // not followed by default, so a link turns up as an entry of its own and can be refused.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return base::fail(base::Error(ec.message()).wrap("walk " + folder));
  // Directory iteration has no fixed order; sorting makes the order of the ZIP entries repeatable.
  std::sort(entries.begin(), entries.end());
  Walked w;
  uint64_t total = 0;
  int64_t count = 0;
  for (const auto& p : entries) {
    auto st = platform::linkInfo(p.string());
    if (!st) return base::fail(st.error());
    if (st->link()) return base::fail("release contains a symbolic link: " + p.filename().string());
    // Folders are neither counted nor stored, so a tree of empty folders ends up with no files at
    // all.
    if (st->directory()) continue;
    if (!st->regular()) return base::fail("release contains a non-regular file");
    total += static_cast<uint64_t>(st->size);
    ++count;
    // Both limits are inclusive and use file sizes before zipping: 268435456 bytes pass, one more
    // fails. Checking after each file ends the loop at the first excess.
    if (total > limits.bytes || count > limits.files)
      return base::fail("release exceeds 256 MB or 20000 files; validate a smaller deliverable folder");
    w.files.emplace_back(p.lexically_relative(folder).generic_string(), p.string());
  }
  return w;
}

// Hashes in pieces of 64 KB, so memory use does not grow with the archive. A read of zero bytes
// means the end of the file.
base::Result<std::string> fileDigest(const std::string& path) {
  auto fd = platform::openPath(path, O_RDONLY);
  if (!fd) return base::fail(fd.error());
  base::crypto::Sha256 h;
  char buf[65536];
  for (;;) {
    auto n = platform::readSome(fd->get(), buf, sizeof buf, path);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    h.update(std::string_view(buf, *n));
  }
  return h.hexDigest();
}

}  // namespace

base::Result<std::string> captureValidatedRelease(const std::string& folder, const std::string& command,
                                                  ReleaseLimits limits) {
  auto snapshot = platform::createPrivateTempFile("velunor-validated-", ".zip");
  if (!snapshot) return base::fail(snapshot.error());
  // Deletes the archive on each early return below. Once keep is set, the table entry is what
  // leads to the file and its removal.
  struct Discard {
    std::string path;
    bool keep = false;
    ~Discard() {
      if (!keep) removeFile(path);
    }
  } discard{*snapshot};
  auto walked = walkRelease(folder, limits);
  if (!walked) return base::fail(walked.error());
  if (walked->files.empty()) return base::fail("release contains no files");
  {
    auto writer = document::ZipWriter::create(*snapshot, true);
    if (!writer) return base::fail(writer.error());
    for (const auto& [name, path] : walked->files)
      if (auto r = writer->addFile(name, path); !r) return base::fail(r.error());
    // The archive must be finished before it is hashed, because a ZIP gets its central directory
    // at the end.
    if (auto r = writer->close(); !r) return base::fail(r.error());
  }
  platform::changeMode(*snapshot, 0600);
  auto digest = fileDigest(*snapshot);
  if (!digest) return base::fail(digest.error());
  auto bytes = base::crypto::randomBytes(24);
  if (!bytes) return base::fail(bytes.error());
  // Two hex digits per byte make a receipt of 48 characters.
  std::string receipt = base::crypto::hex(*bytes);
  base::Time now = nowFunc();
  {
    auto& table = validatedReleases();
    std::lock_guard lk(table.mu);
    // Sweeping comes before the count, so that expired entries do not take up places. An entry
    // whose expiry equals now is still kept.
    for (auto it = table.byReceipt.begin(); it != table.byReceipt.end();) {
      if (it->second.expires < now) {
        removeFile(it->second.archive);
        it = table.byReceipt.erase(it);
      } else {
        ++it;
      }
    }
    if (table.byReceipt.size() >= kMaxPending)
      return base::fail("too many pending releases; publish or wait for an existing receipt to expire");
    table.byReceipt[receipt] = validatedRelease{*snapshot, *digest, command, now.add(kReleaseLife)};
  }
  discard.keep = true;
  // Called after the table's lock is released, so the lock on the timer list is not taken inside
  // it.
  startExpiryTimer(receipt);
  return receipt;
}

namespace {

class publishValidatedBuildTool : public Tool {
 public:
  explicit publishValidatedBuildTool(FileAccessPolicy policy) : policy(std::move(policy)) {}
  std::string Name() const override { return "publish_validated_build"; }
  std::string Description() const override {
    return "Export the immutable ZIP snapshot from a successful container build check. Requires the validationReceipt "
           "from a successful sandbox run with preserveSandbox=true. No network deployment is performed. A passing "
           "command verifies only that command, not every aspect of the app.";
  }
  OJson Schema() const override {
    OJson s = objectSchema({{"validationReceipt", "string", ""},
                            {"outputPath", "string", "New ZIP file path; existing files are never overwritten."}},
                           {"validationReceipt", "outputPath"});
    // The receipt was given an empty description above; the key is removed so that the schema
    // carries none.
    s["properties"]["validationReceipt"].erase("description");
    return s;
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    if (auto e = ctx.err()) return base::fail(*e);
    std::string receipt = stringValue(argValue(args, "validationReceipt"));
    // The path and its extension are checked before the table is touched, so a bad outputPath
    // leaves the receipt usable.
    auto out = resolvePath(policy, stringValue(argValue(args, "outputPath")));
    if (!out) return base::fail(out.error());
    std::string name = fs::path(*out).filename().string();
    // Only the last extension counts, in any letter case: "r.ZIP" passes, "r.zip.bak" and "r" do
    // not.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || !base::equalFoldAscii(name.substr(dot), ".zip"))
      return base::fail("outputPath must be a ZIP file", base::ErrorKind::InvalidArgument);

    auto& table = validatedReleases();
    // Held until the return, because rel refers into the table and a timer or another publish
    // could otherwise erase the entry during the copy. A second publish of the same receipt waits
    // here and then finds it missing.
    std::lock_guard lk(table.mu);
    auto it = table.byReceipt.find(receipt);
    if (it == table.byReceipt.end() || it->second.expires < nowFunc())
      return base::fail("validation receipt is missing or expired; rerun validation", base::ErrorKind::NotFound);
    const validatedRelease& rel = it->second;
    auto in = platform::openPath(rel.archive, O_RDONLY);
    if (!in) return base::fail(in.error());
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error());
    // O_EXCL together with O_CREAT makes an existing file an error, so nothing is overwritten.
    auto dst = files->openFile(*out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!dst) return base::fail(dst.error());
    base::crypto::Sha256 h;
    bool copied = true;
    char buf[65536];
    for (;;) {
      auto n = platform::readSome(in->get(), buf, sizeof buf, rel.archive);
      if (!n || *n == 0) {
        copied = n.has_value();
        break;
      }
      // The buffer that is hashed is the one that is written, so the digest describes the bytes
      // sent to the output and no second read is needed.
      h.update(std::string_view(buf, *n));
      if (!platform::writeFully(dst->get(), std::string_view(buf, *n), *out)) {
        copied = false;
        break;
      }
    }
    *in = platform::Fd();
    // Written through to the disk before it is reported; the descriptor closes here.
    bool closed = platform::syncFile(dst->get());
    *dst = platform::Fd();
    // A failed read, write or sync counts the same as a wrong digest. The entry and its archive
    // stay, so the receipt can be tried again until it expires.
    if (!copied || !closed || h.hexDigest() != rel.hash) {
      removeFile(*out);
      return base::fail("release integrity check failed; no deliverable was published");
    }
    OJson r{{"ok", true}, {"path", *out}, {"sha256", rel.hash}, {"validatedCommand", rel.command}};
    std::string summary = "Published the tested build snapshot. Validated command: " + rel.command + ". Download: " + *out;
    // The result is already built and the archive removed before the erase, since rel is no longer
    // valid after it.
    removeFile(rel.archive);
    table.byReceipt.erase(it);
    return ToolResult{r, summary};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewPublishValidatedBuildTool(const FileAccessPolicy& policy) {
  return std::make_shared<publishValidatedBuildTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The policy comes from the supplies at the time the tool is built.
  catalogue.add({"publish_validated_build", ToolGroup::Workspace,
                 [](const ToolSupplies& s) { return NewPublishValidatedBuildTool(s.Policy); }});
}

}  // namespace velunor::tools

/*
 * Builds command lines for zenity from chained setters, runs it as a child process and turns its
 * exit code and output into a result. The builders only store values until LoadMultiple, Browse or
 * Error is called; that call passes arguments() to runDialog, which blocks until the child ends.
 * File and folder answers then lose their line end, and a file answer is also split at kSeparator,
 * the same character the command line asked for.
 */
#include "app/dialog/dialog.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/process.hpp"

namespace velunor::dialog {

namespace {

// Between the chosen paths: no file name holds it in practice, and it is not a line end.
constexpr char kSeparator = '\x1f';

// zenity's answers: 0 chosen, 1 cancelled or closed.
base::Result<std::string> runDialog(const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.argv = {"zenity"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  // Caps the captured output at 1 << 20 bytes, which is 1 MiB.
  o.captureLimit = 1 << 20;
  auto r = platform::run(base::Context::background(), std::move(o));
  if (!r) return std::unexpected(r.error().wrap("show dialog"));
  if (r->status.success()) return std::move(r->out);
  // Exit code 1 becomes the shared sentinel, so a caller can tell a closed dialog from a failure
  // with is(DialogCancelled()).
  if (r->status.exitCode() == 1) return std::unexpected(DialogCancelled());
  auto detail = std::make_shared<DialogError>();
  detail->code = r->status.exitCode();
  // The child's error text is added in brackets only when something is left after trimming, so a
  // silent failure leaves no empty "()".
  std::string why = base::trim(r->err);
  return std::unexpected(base::Error::withDetail(
      fmt::format("dialog failed: {}{}", r->status.text(), why.empty() ? "" : " (" + why + ")"), detail));
}

}  // namespace

const base::Error& DialogCancelled() {
  // Built once, on the first call, and returned by reference from then on.
  static const base::Error e = base::Error::sentinel("dialog.cancelled", "Cancelled", base::ErrorKind::Cancelled);
  return e;
}

FileBuilder File() { return {}; }
DirectoryBuilder Directory() { return {}; }
MsgBuilder Message(std::string message) { return MsgBuilder(std::move(message)); }

FileBuilder& FileBuilder::Title(std::string title) {
  title_ = std::move(title);
  return *this;
}
FileBuilder& FileBuilder::StartDir(std::string dir) {
  startDir_ = std::move(dir);
  return *this;
}
FileBuilder& FileBuilder::Filter(std::string desc, std::vector<std::string> extensions) {
  // Each call adds another filter entry, while Title and StartDir replace the earlier value.
  filters_.push_back({std::move(desc), std::move(extensions)});
  return *this;
}

// With Desc "D" and extensions "pdf" and "c++" the result is "D | *.[pP][dD][fF] *.[cC]++".
std::string filterArgument(const FileFilter& f) {
  std::string out = f.Desc + " |";
  for (const auto& e : f.Extensions) {
    // Both cases of each letter, since the chooser's patterns are case-sensitive.
    std::string pattern = "*.";
    for (char c : e) {
      // The cast to unsigned char is needed because tolower and toupper are undefined for negative
      // char values.
      char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Digits and signs have no second case and go in as they are.
      if (lo == up) {
        pattern.push_back(c);
      } else {
        pattern += std::string("[") + lo + up + "]";
      }
    }
    out += " " + pattern;
  }
  return out;
}

std::vector<std::string> FileBuilder::arguments() const {
  std::vector<std::string> a = {"--file-selection", "--multiple", std::string("--separator=") + kSeparator};
  if (!title_.empty()) a.push_back("--title=" + title_);
  // The closing slash makes the chooser open inside the folder instead of selecting it in its
  // parent: "/home/u" is passed as "/home/u/".
  if (!startDir_.empty()) a.push_back("--filename=" + (base::endsWith(startDir_, "/") ? startDir_ : startDir_ + "/"));
  for (const auto& f : filters_) a.push_back("--file-filter=" + filterArgument(f));
  return a;
}

std::vector<std::string> parseMultipleFilenames(std::string_view output) {
  // Only one line end is removed, since a file name may itself contain one: "/a/new\nline\n" gives
  // "/a/new\nline".
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  std::vector<std::string> out;
  if (output.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = output.find(kSeparator, start);
    std::string_view one = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty pieces, as from two separators in a row, are dropped.
    if (!one.empty()) out.emplace_back(one);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

base::Result<std::vector<std::string>> FileBuilder::LoadMultiple() const {
  auto out = runDialog(arguments());
  if (!out) return std::unexpected(out.error());
  return parseMultipleFilenames(*out);
}

DirectoryBuilder& DirectoryBuilder::Title(std::string title) {
  title_ = std::move(title);
  return *this;
}
DirectoryBuilder& DirectoryBuilder::StartDir(std::string dir) {
  startDir_ = std::move(dir);
  return *this;
}
DirectoryBuilder& DirectoryBuilder::ShowHidden(bool show) {
  showHidden_ = show;
  return *this;
}

std::vector<std::string> DirectoryBuilder::arguments() const {
  std::vector<std::string> a = {"--file-selection", "--directory"};
  if (!title_.empty()) a.push_back("--title=" + title_);
  if (!startDir_.empty()) a.push_back("--filename=" + (base::endsWith(startDir_, "/") ? startDir_ : startDir_ + "/"));
  return a;
}

base::Result<std::string> DirectoryBuilder::Browse() const {
  auto out = runDialog(arguments());
  if (!out) return std::unexpected(out.error());
  std::string path = *out;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

MsgBuilder& MsgBuilder::Title(std::string title) {
  title_ = std::move(title);
  return *this;
}

std::vector<std::string> MsgBuilder::arguments() const {
  // With --no-markup, text such as "<b>" is shown literally; an empty title falls back to "Error".
  return {"--error", "--no-markup", "--title=" + (title_.empty() ? std::string("Error") : title_),
          "--text=" + message_};
}

// The result is dropped, so a box that could not be shown goes unreported to the caller.
void MsgBuilder::Error() const { (void)runDialog(arguments()); }

}  // namespace velunor::dialog

/*
 * Builds one text line per log event and hands it to a single destination: the concurrent sink if
 * set, else the serial sink, else an open file, else standard error. The destination sits in one
 * shared Output guarded by its mutex, while the level threshold is a separate atomic. write
 * formats the line before taking the lock and does not test the threshold; the inline helpers in
 * the header do that first.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velunor::base::log {

Field::Field(std::string_view k, double v) : key(k), value(json::writeDouble(v)) {}

namespace {

std::atomic<int> gLevel{static_cast<int>(Level::Info)};

struct Output {
  std::mutex mu;
  Sink sink;
  int fd = -1;  // used when sink is empty; -1 means stderr
  // A concurrent sink, called outside mu; `wide` keeps long lines apart from all others.
  std::shared_ptr<const Sink> concurrent;
  std::shared_mutex wide;
};

// Allocated once and not deleted, so code that logs while static objects are being destroyed still
// finds the mutex and sink alive.
Output& out() {
  static Output* o = new Output();
  return *o;
}

bool needsQuote(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    // A bad byte decodes as U+FFFD with length 1, while a real U+FFFD takes three bytes and needs
    // no quotes.
    if (r == ' ' || r == '=' || r == '"' || r < 0x21 || r == 0x7F || (r == 0xFFFD && n == 1) || r == 0x85 ||
        r == 0xA0)
      return true;
    i += n;
  }
  return false;
}

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string baseName(const char* path) {
  std::string_view p(path ? path : "");
  auto slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string timeText() {
  Time t = Time::now();
  // Milliseconds, as the usual log time layout.
  t.nsec = t.nsec / 1000000 * 1000000;
  CivilTime c = toCivil(t);
  char buf[64];
  // The sign is taken before the offset turns positive: -12600 seconds gives '-', 12600 / 3600 = 3
  // and 210 % 60 = 30, so "-03:30".
  int off = t.offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second, c.nsec / 1000000, sign, off / 3600, off / 60 % 60);
  return buf;
}

}  // namespace

void setLevel(Level l) { gLevel.store(static_cast<int>(l)); }
Level level() { return static_cast<Level>(gLevel.load()); }
bool enabled(Level l) { return static_cast<int>(l) >= gLevel.load(); }

void setSink(Sink sink) {
  std::lock_guard lk(out().mu);
  out().sink = std::move(sink);
  // write looks at concurrent first, so it must be cleared for the new sink to be reached. fd
  // stays open and serves again if sink is empty.
  out().concurrent.reset();
}

void setConcurrentSink(Sink sink) {
  std::lock_guard lk(out().mu);
  out().sink = nullptr;
  out().concurrent = std::make_shared<const Sink>(std::move(sink));
}

void resetSink() {
  std::lock_guard lk(out().mu);
  out().sink = nullptr;
  out().concurrent.reset();
  if (out().fd >= 0) ::close(out().fd);
  out().fd = -1;
}

Result<> setOutputFile(const std::string& path) {
  // Opened before the lock and before anything changes, which keeps the old destination working on
  // failure.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errnoError("open", path, errno));
  std::lock_guard lk(out().mu);
  out().sink = nullptr;
  out().concurrent.reset();
  if (out().fd >= 0) ::close(out().fd);
  out().fd = fd;
  return {};
}

std::string formatValue(std::string_view v) {
  if (v.size() <= kValueLimit) return needsQuote(v) ? quote(v) : std::string(v);
  // One hostile value must not make a line, or the log file, grow without bound.
  std::string cut(utf8Prefix(v, kValueLimit));
  // The suffix holds a space, so a cut value always comes out quoted. The limit counts bytes
  // before quoting; escapes can make the result longer.
  cut.append("\u2026(").append(std::to_string(v.size())).append(" bytes)");
  return needsQuote(cut) ? quote(cut) : cut;
}

std::string formatLine(Level l, std::string_view msg, Fields fields, const std::source_location& loc,
                       bool withTime) {
  std::string line;
  line.reserve(128);
  if (withTime) line.append("time=").append(timeText()).push_back(' ');
  line.append("level=").append(levelName(l));
  line.append(" source=").append(baseName(loc.file_name())).push_back(':');
  line.append(std::to_string(loc.line()));
  line.append(" msg=").append(formatValue(msg));
  for (const Field& f : fields) {
    line.push_back(' ');
    line.append(formatValue(f.key)).push_back('=');
    line.append(formatValue(f.value));
  }
  return line;
}

void write(Level l, std::string_view msg, Fields fields, const std::source_location& loc) {
  std::string line = formatLine(l, msg, fields, loc, true);
  line.push_back('\n');
  Output& o = out();
  std::unique_lock lk(o.mu);
  // The copy taken under mu keeps the sink alive through the call even if another thread replaces
  // it.
  if (auto concurrent = o.concurrent) {
    // Every request writes a line: the writes themselves hold no lock up.
    lk.unlock();
    if (line.size() <= kWholeLine) {
      std::shared_lock some(o.wide);
      (*concurrent)(line);
    } else {
      std::unique_lock alone(o.wide);
      (*concurrent)(line);
    }
    return;
  }
  if (o.sink) {
    // Runs with mu held, so a sink must not log or change the destination from here.
    o.sink(line);
    return;
  }
  int fd = o.fd >= 0 ? o.fd : 2;
  const char* p = line.data();
  size_t left = line.size();
  // One call may accept only part of the line, so the loop resumes at p. EINTR is retried; another
  // error drops what is left.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velunor::base::log

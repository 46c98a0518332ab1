/*
 * Builds error values and searches their chains of causes. Wrapping copies the current error into
 * a shared, immutable cause, so the new outer error has its own text while identity and payload
 * stay reachable further down. The errno helpers turn a failed system call into the same kind of
 * value.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace velunor::base {

// Keeps the pointer, not a copy of the id, so the id must outlive the error and its copies; a
// string literal does.
Error Error::sentinel(const char* id, std::string message, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.sentinel_ = id;
  return e;
}

Error Error::withDetail(std::string message, std::shared_ptr<const ErrorDetail> detail, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.detail_ = std::move(detail);
  return e;
}

Error Error::wrap(std::string_view context) const {
  std::string text;
  // The 2 is for ": ". Wrapping "disk full" with "save" gives "save: disk full".
  text.reserve(context.size() + 2 + msg_.size());
  text.append(context).append(": ").append(msg_);
  return rewrap(std::move(text));
}

Error Error::rewrap(std::string message) const {
  // Only the kind moves to the outer error. Sentinel and detail stay on the cause, where the chain
  // walks find them.
  Error e(std::move(message), kind_);
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (target.sentinel_) {
      // Pointers are compared first as the quick case; strcmp covers equal ids stored at different
      // addresses.
      if (e->sentinel_ == target.sentinel_ || (e->sentinel_ && std::strcmp(e->sentinel_, target.sentinel_) == 0))
        return true;
    } else if (e->kind_ == target.kind_ && e->msg_ == target.msg_) {
      return true;
    }
  }
  return false;
}

std::string errnoText(int err) {
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string text = s ? s : "unknown error";
  // "No such file" becomes "no such file", but text starting with two capitals, such as an
  // acronym, is left alone.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error errnoError(std::string_view op, std::string_view path, int err) {
  ErrorKind kind = ErrorKind::Io;
  switch (err) {
    case ENOENT: case ENOTDIR: kind = ErrorKind::NotFound; break;
    case EEXIST: kind = ErrorKind::AlreadyExists; break;
    case EACCES: case EPERM: kind = ErrorKind::PermissionDenied; break;
    case EINVAL: kind = ErrorKind::InvalidArgument; break;
    default: break;
  }
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(errnoText(err));
  return Error(std::move(text), kind);
}

}  // namespace velunor::base

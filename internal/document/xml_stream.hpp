#pragma once
// XML read as it comes, piece by piece, for readers that want a little of a large part (a sheet's
// first rows, its text up to a cap): memory stays that of the longest tag, whatever the part
// inflates to. Elements and attributes are named by their local names; entities and character
// references are decoded; comments, processing instructions and a DOCTYPE are passed over (no
// entity it declares is expanded).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velunor::document {

class ZipReader;
struct ZipEntry;

struct XmlEvents {
  using Attributes = std::vector<std::pair<std::string_view, std::string>>;
  // Each returns false to stop the reading there.
  std::function<bool(std::string_view name, const Attributes& attributes)> start;
  std::function<bool(std::string_view name)> end;  // also right after `start` for <empty/>
  std::function<bool(std::string_view text)> text;  // text and CDATA; a long run may come in pieces
};

class XmlStream {
 public:
  explicit XmlStream(XmlEvents events) : events_(std::move(events)) {}
  // False once a handler has asked to stop or the markup is broken (error() says how).
  bool feed(std::string_view piece);
  // After the last piece: false unless the document was whole (or stopped early).
  bool finish();
  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }

 private:
  bool step();  // one token from buf_ at pos_; false when it needs more bytes or must stop
  bool tag(std::string_view body);
  bool fail(std::string why);

  XmlEvents events_;
  std::string buf_;
  size_t pos_ = 0;
  bool stopped_ = false;
  std::string error_;
  std::vector<std::string> open_;  // elements not yet closed, outermost first
  bool rootSeen_ = false;
};

// Streams a zip entry through the events until they stop it, it ends or its markup breaks; the
// reader's limits still bound what is inflated. A stop asked for by the events is no error.
base::Result<> streamXmlEntry(ZipReader& zip, const ZipEntry& entry, XmlEvents events);

}  // namespace velunor::document

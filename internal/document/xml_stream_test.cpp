/*
 * Runs small documents through XmlStream and compares what its handlers saw with a list of
 * strings. One helper wires handlers that write each event as a line, feeds the document in pieces
 * of a chosen size and hands back the lines with the stream's error. One test varies the piece
 * size, the other covers broken markup, depth and stopping early.
 */
#include "internal/document/xml_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velunor::document {
namespace {

// The events of a document as one line each, its text runs joined.
struct Recorded {
  std::vector<std::string> events;
  std::string error;
};

Recorded record(std::string_view doc, size_t pieceSize, std::string_view stopAt = {}) {
  Recorded out;
  std::string text;
  // Text may come in several pieces, so it is gathered and written as one line just before the
  // next start or end, or after the last piece.
  auto flush = [&] {
    if (!text.empty()) out.events.push_back("text " + text);
    text.clear();
  };
  XmlEvents ev;
  ev.start = [&](std::string_view name, const XmlEvents::Attributes& attrs) {
    flush();
    std::string e = "start " + std::string(name);
    for (const auto& [k, v] : attrs) e += " " + std::string(k) + "=" + v;
    out.events.push_back(e);
    return name != stopAt;
  };
  ev.end = [&](std::string_view name) {
    flush();
    out.events.push_back("end " + std::string(name));
    return true;
  };
  ev.text = [&](std::string_view t) {
    text += t;
    return true;
  };
  XmlStream s(std::move(ev));
  bool going = true;
  for (size_t i = 0; going && i < doc.size(); i += pieceSize) going = s.feed(doc.substr(i, pieceSize));
  // finish() is called only while the stream still wants bytes; after a stop or a failure the
  // error left by feed() is what gets compared.
  if (going) going = s.finish();
  flush();
  out.error = s.error();
  return out;
}

// However the bytes come, piece by piece or whole, the events are the same.
TEST(XmlStream, EventsDoNotDependOnHowTheBytesArrive) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><!-- note -->"
      "<x:r xmlns:x=\"u\" a='1 &gt; 0'><c t=\"s\"><v>&lt;a &amp; b&#233;&#x1F600;&e;</v></c><e/>"
      "<![CDATA[<raw>]]><q b=\"x>y\">tail</q></x:r>";
  const std::vector<std::string> want = {
      "start r x=u a=1 > 0", "start c t=s", "start v", "text <a & b\xC3\xA9\xF0\x9F\x98\x80&e;", "end v",
      "end c", "start e", "end e", "text <raw>", "start q b=x>y", "text tail", "end q", "end r"};
  // One byte at a time splits tags, references and multi-byte characters at each possible place.
  for (size_t piece : {doc.size(), size_t{1}, size_t{3}, size_t{7}}) {
    auto got = record(doc, piece);
    EXPECT_EQ(got.events, want) << piece;
    EXPECT_EQ(got.error, "") << piece;
  }
}

TEST(XmlStream, BrokenMarkupAndStops) {
  const std::pair<std::string, std::string> broken[] = {
      {"<a><b></a>", "parse XML: mismatched end tag"},
      {"<a><b>", "parse XML: the document ends early"},
      {"<a x=1/>", "parse XML: an attribute without a quoted value"},
      {"<a/><b/>", "parse XML: more than one root element"},
      {"<a><></a>", "parse XML: a tag without a name"},
      {"<a " + std::string(2 << 20, ' '), "parse XML: a token longer than 1 MiB"},
  };
  for (const auto& [doc, error] : broken) EXPECT_EQ(record(doc, 4096).error, error) << doc.substr(0, 20);
  std::string deep;
  // 300 open tags make 900 bytes, so they arrive in one piece and the depth limit must act before
  // finish().
  for (int i = 0; i < 300; ++i) deep += "<d>";
  EXPECT_EQ(record(deep, 4096).error, "parse XML: elements nested too deep");
  // A handler that has seen enough stops the reading: no error, nothing after.
  auto stopped = record("<a><b/><c/></a>", 1, "b");
  EXPECT_EQ(stopped.events, (std::vector<std::string>{"start a", "start b"}));
  EXPECT_EQ(stopped.error, "");
}

}  // namespace
}  // namespace velunor::document

/*
 * Pins how captured command output is shaped: trimmed and cut at the byte limit, or, above the
 * compact threshold, rewritten as a header, important lines, head and tail. The texts are built in
 * memory, so no command is run. Sizes sit on a limit or just past it, and the expected strings are
 * spelled out, so a change to the wording, the section sizes or the order of trimming and cutting
 * shows up here. The last tests tie the one-pass shaping to the separate functions and check that
 * it stops with its context.
 */
#include "app/tools/command_output.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velunor::tools {
namespace {

// The lines end in CR LF, so folding is exercised too. `width` pads with dots and leaves out the
// line end: 40 gives 42 bytes a line, and 0 pads nothing.
std::string lines(int n, const std::string& stem, size_t width = 0) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    std::string line = stem + std::to_string(i);
    if (line.size() < width) line.append(width - line.size(), '.');
    out += line + "\r\n";
  }
  return out;
}

TEST(TruncateCommandOutput, TrimsAndCutsOnCharacterBoundary) {
  EXPECT_EQ(truncateCommandOutput(" \n\t "), "(no output)");
  EXPECT_EQ(truncateCommandOutput("  ok \n"), "ok");
  std::string exact(kCommandOutputLimit, 'a');
  EXPECT_EQ(truncateCommandOutput(exact), exact);

  std::string big(30000, 'x');
  EXPECT_EQ(truncateCommandOutput(big), std::string(24000, 'x') + "\n...[output truncated]");

  // A two-byte character straddling the limit is left out whole.
  std::string split = std::string(kCommandOutputLimit - 1, 'a') + "é" + "tail";
  // The é would take bytes 24000 and 24001, so the cut falls back to 23999 bytes.
  EXPECT_EQ(truncateCommandOutput(split), std::string(kCommandOutputLimit - 1, 'a') + "\n...[output truncated]");
}

TEST(CompactCommandOutput, ShortOutputIsOnlyCut) {
  EXPECT_EQ(compactCommandOutput("\r\n  \r\n"), "(no output)");
  std::string atLimit(kCompactThreshold, 'a');
  // The size is taken after trimming, so the outer line ends do not push 12000 bytes over the
  // threshold.
  EXPECT_EQ(compactCommandOutput("\r\n" + atLimit + "\r\n"), atLimit);
  std::string over = compactCommandOutput(std::string(kCompactThreshold + 1, 'a'));
  EXPECT_TRUE(over.starts_with("[Velunor Smart Context] 1 line(s), 12001 character(s)")) << over.substr(0, 80);
}

TEST(CompactCommandOutput, ImportantHeadAndTail) {
  // 100 lines of 150 bytes with blank lines between, a repeated error and a warning.
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    std::string line = "line " + std::to_string(i);
    if (i == 40 || i == 60) line = "  Error: disk full";
    if (i == 50) line = "warning: low memory";
    line.append(150 - line.size(), '.');
    text += line + "\r\n\r\n";
  }
  std::string got = compactCommandOutput(text);
  // Folded and trimmed this is 100 * 150 + 99 * 2 = 15198 bytes; the code reaches the same figure
  // by subtracting the folded pairs.
  std::string trimmedLen = std::to_string(base::trim(base::replaceAll(text, "\r\n", "\n")).size());
  std::string errorLine = "Error: disk full" + std::string(150 - 18, '.');
  std::string warnLine = "warning: low memory" + std::string(150 - 19, '.');
  EXPECT_TRUE(got.starts_with("[Velunor Smart Context] 100 line(s), " + trimmedLen + " character(s)\n\n"
                              "Important lines:\n- " + errorLine + "\n- " + warnLine + "\n\nHead:\nline 1."))
      << got.substr(0, 400);
  EXPECT_NE(got.find("line 16.."), std::string::npos);
  EXPECT_EQ(got.find("line 17."), std::string::npos);
  // Blank lines take no place in the tail, so its 18 lines are 83 to 100.
  EXPECT_NE(got.find("\n\nTail:\nline 83."), std::string::npos);
  EXPECT_TRUE(got.ends_with("line 100" + std::string(142, '.')));
}

TEST(CompactCommandOutput, FewLongLinesShowInHeadAndTail) {
  // Blank padding lines push the text over the threshold without adding kept lines.
  std::string text;
  // After trimming this comes to 12579 bytes, of which the ten rows are only about 8000.
  for (int i = 1; i <= 10; ++i) text += "row " + std::to_string(i) + "." + std::string(800, '.') + "\n" + std::string(500, ' ') + "\n";
  std::string got = compactCommandOutput(text);
  auto head = got.find("Head:\n");
  auto tail = got.find("Tail:\n");
  ASSERT_NE(head, std::string::npos);
  ASSERT_NE(tail, std::string::npos);
  for (int i = 1; i <= 10; ++i) {
    std::string row = "row " + std::to_string(i) + ".";
    auto first = got.find(row, head);
    EXPECT_LT(first, tail) << row;
    EXPECT_NE(got.find(row, tail), std::string::npos) << row;
  }
  EXPECT_EQ(got.find("Important lines"), std::string::npos);
}

TEST(CompactCommandOutput, AtMostTwentyImportantLines) {
  std::string got = compactCommandOutput(lines(400, "failed step ", 40));
  auto start = got.find("Important lines:\n");
  auto end = got.find("\n\nHead:");
  std::string block = got.substr(start, end - start);
  // The heading is the first piece of the split, so 21 pieces mean 20 entries.
  EXPECT_EQ(base::split(block, "\n- ").size(), 21u);
  EXPECT_NE(block.find("failed step 20."), std::string::npos);
  EXPECT_EQ(block.find("failed step 21."), std::string::npos);
}

TEST(CompactCommandOutput, HugeOutputIsCutAfterCompaction) {
  // Lines long enough that head and tail alone pass the limit.
  std::string got = compactCommandOutput(lines(40, "x", 2000));
  // The 16 head lines alone take 32000 bytes.
  EXPECT_TRUE(got.ends_with("\n...[output truncated]"));
  EXPECT_EQ(got.size(), kCommandOutputLimit + std::string("\n...[output truncated]").size());

  // One line of two-byte characters: the cut still lands on a character boundary.
  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "é";
  got = compactCommandOutput(wide);
  // The header takes 61 bytes, an odd number, so byte 24000 falls in the middle of an é.
  std::string header = "[Velunor Smart Context] 1 line(s), 40000 character(s)\n\nHead:\n";
  ASSERT_TRUE(got.starts_with(header + "éé")) << got.substr(0, 100);
  EXPECT_TRUE(got.ends_with("é\n...[output truncated]"));
  EXPECT_TRUE(base::validUtf8(got));
}

TEST(ShapeCommandOutput, CountsInTheSamePassAndStopsWhenTheContextEnds) {
  std::string text = lines(3000, "row ") + "  \r\n";
  auto shaped = shapeCommandOutput(base::Context::background(), text, true);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->text, compactCommandOutput(text));
  EXPECT_EQ(shaped->lineCount, 3000);
  auto cut = shapeCommandOutput(base::Context::background(), text, false);
  EXPECT_EQ(cut->text, truncateCommandOutput(text));
  // The count covers the whole capture, also what the cut removed from the text.
  EXPECT_EQ(cut->lineCount, 3000);

  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  std::string many(4'000'000, '\n');
  // Visible ends keep trimming from emptying the text. The context is looked at every 65536 lines,
  // so a short text would finish without noticing the cancellation.
  many.front() = many.back() = 'y';
  for (bool compact : {true, false}) {
    auto stopped = shapeCommandOutput(ctx, many, compact);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(base::ErrorKind::Cancelled));
  }
}

TEST(CountNonEmptyLines, CountsVisibleLines) {
  EXPECT_EQ(countNonEmptyLines(""), 0);
  EXPECT_EQ(countNonEmptyLines(" \r\n\t\n"), 0);
  EXPECT_EQ(countNonEmptyLines("a\r\n\r\nb\n  \nc"), 3);
}

}  // namespace
}  // namespace velunor::tools

/*
 * Checks the text readers, the command line and the table against fixed inputs, without starting a
 * program. Good input stands beside broken or half-written input, since the readers must answer
 * the latter with nullopt, false or an empty string. The table test looks at chosen cells, at the
 * verdicts and at the alignment of two figures rather than at the full text.
 */
#include "bench/outside/figures.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/text.hpp"

namespace velunor::bench {
namespace {

TEST(ProgramOutput, PortRunnerAddressAndToken) {
  EXPECT_EQ(servingPort("starting\nVelunor AI is serving on http://127.0.0.1:40123/\n"), 40123);
  EXPECT_EQ(servingPort("Velunor AI is serving on http://127.0.0.1:40123"), std::nullopt);  // not yet whole
  // This line is whole, but the port is above 65535.
  EXPECT_EQ(servingPort("Velunor AI is serving on http://127.0.0.1:99999/\n"), std::nullopt);
  EXPECT_EQ(servingPort("nothing yet"), std::nullopt);

  // The second address wins as the newer one, and it ends at the blank before the version. In the
  // next case the quote ends it.
  EXPECT_EQ(listeningAddress("time=… msg=\"Listening on 127.0.0.1:1\"\nListening on 127.0.0.1:43127 (version 0.1.0)\n"),
            "127.0.0.1:43127");
  EXPECT_EQ(listeningAddress("msg=\"Listening on 127.0.0.1:5\"\n"), "127.0.0.1:5");
  EXPECT_EQ(listeningAddress("starting"), "");

  EXPECT_EQ(linkToken("http://127.0.0.1:4/auth?token=0f1e-22\n"), "0f1e-22");
  EXPECT_EQ(linkToken("http://127.0.0.1:4/"), "");
}

TEST(Proc, SmapsRollupAndParents) {
  // Pss_Anon stands after Pss, so a reader that matched on "Pss" alone would end up with 9000.
  const char* rollup =
      "55d0c0000000-7ffd1b5ff000 ---p 00000000 00:00 0                          [rollup]\n"
      "Rss:               66612 kB\nPss:               28630 kB\nPss_Anon:           9000 kB\nShared_Clean:  1 kB\n";
  auto m = parseSmapsRollup(rollup);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rssKB, 66612);
  EXPECT_EQ(m->pssKB, 28630);  // not Pss_Anon
  // One of the two values is not enough for a result.
  EXPECT_FALSE(parseSmapsRollup("Rss: 5 kB\n"));
  EXPECT_FALSE(parseSmapsRollup(""));

  EXPECT_EQ(parentPid("4242 (velunor-ai-app) S 17 4242 17 0 -1"), 17);
  EXPECT_EQ(parentPid("77 (Web Content) (x)) R 4242 77 1"), 4242);  // blanks and parentheses in the name
  EXPECT_EQ(parentPid("77 (short"), std::nullopt);
  // 1534 + 278, the 12th and 13th fields after the name. The next record stops just before them.
  EXPECT_EQ(cpuTicks("77 (Web Content) (x)) S 4242 77 77 0 -1 4194560 5813 0 12 0 1534 278 0 0 20 0 9 0"), 1812);
  EXPECT_EQ(cpuTicks("77 (x) S 4242 77 77 0 -1 4194560 5813 0 12 0"), std::nullopt);

  // 1 ─ 10 ─ 11 ─ 12, 1 ─ 20; 30 is someone else's.
  std::vector<std::pair<pid_t, pid_t>> table{{12, 11}, {10, 1}, {30, 2}, {11, 10}, {20, 1}, {1, 0}};
  // The result goes level by level although the table is out of order, and the root itself is left
  // out.
  EXPECT_EQ(descendants(1, table), (std::vector<pid_t>{10, 20, 11, 12}));
  EXPECT_EQ(descendants(12, table), std::vector<pid_t>{});
}

TEST(Streams, AnswerLinesAndTimes) {
  struct Case {
    std::string line;
    bool answer;
  };
  // Both shapes of answer line appear with text and with an empty string. Events without content
  // give false, and so does text that is not JSON, without an exception.
  const Case cases[] = {
      {R"({"eventName":"chat","content":"Hel"})", true},
      {R"({"eventName":"chat","content":""})", false},
      {R"({"eventName":"chat_created","chatId":"c1"})", false},
      {R"({"model":"velunor/echo","message":{"role":"assistant","content":"lo"},"done":false})", true},
      {R"({"model":"velunor/echo","message":{"role":"assistant","content":""},"done":true})", false},
      {R"({"eventName":"thinking","thinking":"hmm"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(answerLine(c.line), c.answer) << c.line;

  // Three times make two gaps: (130 - 100) / 2. A single time has no gap to measure.
  EXPECT_EQ(perLine({100, 110, 130}), 15.0);
  EXPECT_EQ(perLine({100}), std::nullopt);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median({})));
}

TEST(CommandLine, TreesAndSwitches) {
  auto p = parseOptions({}, "build/bin");
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.options.trees.size(), 1u);
  EXPECT_EQ(p.options.trees[0].bin, "build/bin");
  EXPECT_EQ(p.options.repeat, 5);

  // Values come both as the next argument and after '='. In "--tree=after=build/bin" the first '='
  // ends the switch and the second ends the name. The third tree has no name and is called after
  // its position.
  p = parseOptions({"--tree", "before=/old/bin", "--tree=after=build/bin", "--tree", "/x/bin", "--repeat=3", "--window",
                    "--only", "start,stream"},
                   "build/bin");
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.options.trees.size(), 3u);
  EXPECT_EQ(p.options.trees[0].name, "before");
  EXPECT_EQ(p.options.trees[0].bin, "/old/bin");
  EXPECT_EQ(p.options.trees[1].name, "after");
  EXPECT_EQ(p.options.trees[1].bin, "build/bin");
  EXPECT_EQ(p.options.trees[2].name, "tree3");
  EXPECT_EQ(p.options.repeat, 3);
  EXPECT_TRUE(p.options.window);
  EXPECT_EQ(p.options.only, (std::vector<std::string>{"start", "stream"}));

  // In turn: no value, an empty folder, a name given twice, a count below 1, a count that is not a
  // number, an unknown section and an unknown switch.
  const std::vector<std::string> bad[] = {
      {"--tree"}, {"--tree", "a="}, {"--tree", "a=x", "--tree", "a=y"}, {"--repeat", "0"},
      {"--repeat", "many"}, {"--only", "speed"}, {"--fast"},
  };
  for (const auto& args : bad) EXPECT_NE(parseOptions(args, "build/bin").error, "") << base::join(args, " ");
}

TEST(Table, FiguresBesideTheirGoals) {
  // 1.05 and 0.8 lie exactly on their limits and must meet AtMost and AtLeast. The missing figure
  // tests the note and the "-" verdict; the last row leaves the goal's kind at None, so it is not
  // judged.
  std::vector<Row> rows{
      {"start", "ms", {{30.0, ""}, {12.5, ""}}, {Goal::Kind::Below, 25, "< 25 ms"}},
      {"ratio", "x", {{1.05, ""}, {std::nullopt, "failed"}}, {Goal::Kind::AtMost, 1.05, "≤ 1.05"}},
      {"share", "x", {{0.8, ""}, {0.5, ""}}, {Goal::Kind::AtLeast, 0.8, "≥ 0.8"}},
      {"list", "ms", {{1234.5, ""}, {0.0123, ""}}, {.what = "—"}},
  };
  std::string t = formatTable("figure", {"before", "after"}, rows);
  auto lines = base::split(t, "\n");
  ASSERT_GE(lines.size(), 6u) << t;
  // The verdicts are the last two words of a line.
  auto verdicts = [](const std::string& line) {
    // The padding between columns splits into empty pieces, which are dropped so that only the
    // words count.
    std::vector<std::string> words;
    for (auto& w : base::split(line, " "))
      if (!w.empty()) words.push_back(w);
    return words.size() < 2 ? "" : words[words.size() - 2] + " " + words.back();
  };
  // With two trees the verdict columns carry the tree names. lines[1] is the rule under the head,
  // so the rows start at lines[2].
  EXPECT_TRUE(base::startsWith(lines[0], "figure") && base::contains(lines[0], "met before")) << t;
  EXPECT_TRUE(base::contains(lines[2], "30.0 ms") && base::contains(lines[2], "12.5 ms")) << t;
  EXPECT_EQ(verdicts(lines[2]), "NO yes") << t;
  EXPECT_TRUE(base::contains(lines[3], "failed")) << t;
  EXPECT_EQ(verdicts(lines[3]), "yes -") << t;
  EXPECT_EQ(verdicts(lines[4]), "yes NO") << t;
  // From 100 up no decimals are shown, and 1234.5 rounds half to even, to 1234. Below 1 there are
  // three decimals.
  EXPECT_TRUE(base::contains(lines[5], "1234 ms") && base::contains(lines[5], "0.012 ms")) << t;
  EXPECT_EQ(verdicts(lines[5]), "- -") << t;
  // Figures end in one column.
  EXPECT_EQ(lines[2].find("12.5 ms") + 7, lines[5].find("0.012 ms") + 8) << t;
}

}  // namespace
}  // namespace velunor::bench

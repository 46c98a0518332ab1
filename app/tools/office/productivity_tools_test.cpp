/*
 * Tests the five productivity tools through their public factories, mostly with the outside world
 * replaced: a canned probe or source files in a temporary folder for the system description, a
 * chosen TZ for the date, and a clock that moves only on a pause for the waits. File-based cases
 * run in a temporary workspace, which also lets them check that paths outside it are refused. A
 * few tests use the real machine on purpose, such as the default Linux probe, the real sleep with
 * a cancelled context, and zbarimg to read a QR code back. The splitting and scoring functions
 * behind the summaries are also called directly.
 */
#include "app/tools/office/productivity_tools.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/office/office_test_util.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command.hpp"

namespace velunor::tools {
namespace {

using officetest::testdata;
using officetest::Workspace;

// --- system_info ---

class fixedProbe : public SystemProbe {
 public:
  explicit fixedProbe(base::Result<OJson> answer) : answer_(std::move(answer)) {}
  // Gives the stored answer at each call and ignores the context, so a test can hand the tool a
  // failure as easily as a set of values.
  base::Result<OJson> probe(const base::Context&) override { return answer_; }

 private:
  base::Result<OJson> answer_;
};

// Counts the CPUs this process may run on, not those installed. Under a CPU set the two differ,
// and the tool's "CPU cores" line must follow the smaller number.
int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

// A broken probe must not fail the tool. The lines that need no probe remain, and the probe's keys
// are left out of the result instead of being set to null.
TEST(SystemInfo, FailingProbeLeavesTheThreeFirstLines) {
  auto tool = NewSystemInfoTool(std::make_shared<fixedProbe>(base::fail("probe broke")));
  auto r = tool->Execute(base::Context::background(), OJson::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->summary, fmt::format("OS: linux\nArchitecture: amd64\nCPU cores: {}", affinityCount()));
  for (const char* key : {"osCaption", "osVersion", "cpuName", "memoryGB", "disks"}) EXPECT_FALSE(r->result.contains(key));
  // The expected text comes from the compiler that builds this test, so the tool has to be built
  // with the same one.
  EXPECT_EQ(r->result["runtimeVersion"], fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__));
  EXPECT_FALSE(base::isBlank(r->result["hostname"].get<std::string>()));
}

TEST(SystemInfo, CancelledRequestLeavesOutTheProbe) {
  // The context is cancelled before the call, so the outcome does not depend on timing. Two line
  // breaks mean three lines, the same as with a failing probe.
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  auto r = NewSystemInfoTool()->Execute(ctx, OJson::object());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->result.contains("disks"));
  EXPECT_EQ(std::count(r->summary.begin(), r->summary.end(), '\n'), 2);
}

TEST(SystemInfo, SummaryPrintsValuesInTheSharedPlainForm) {
  OJson probed = {{"osCaption", "Debian GNU/Linux 12 (bookworm)"},
                  {"osVersion", "6.1.0-18-amd64"},
                  {"cpuName", nullptr},
                  {"memoryGB", 15.5},
                  {"disks", OJson::array({{{"Name", "/dev/sda1"}, {"Free", 150000000000.0}, {"Used", 2.5e10}, {"Root", "/"}},
                                          {{"Name", "/dev/sdb1"}, {"Free", 1073741824}, {"Used", 0}, {"Root", "/média/Zoé"}}})}};
  auto r = NewSystemInfoTool(std::make_shared<fixedProbe>(probed))->Execute(base::Context::background(), {});
  ASSERT_TRUE(r);
  auto lines = base::split(r->summary, "\n");
  // Three lines that need no probe, then one each for system, CPU, memory and disks.
  ASSERT_EQ(lines.size(), 7u) << r->summary;
  EXPECT_EQ(lines[3], "System: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
  EXPECT_EQ(lines[4], "CPU: unknown");
  EXPECT_EQ(lines[5], "Memory: 15.5 GB");
  // Readable sizes, not the map the result holds.
  EXPECT_EQ(lines[6], "Disks: /dev/sda1 on /: 139.7 GB free of 163.0 GB (14% used); /dev/sdb1 on /média/Zoé: 1.0 GB free of "
                      "1.0 GB (0% used)");
}

TEST(SystemInfo, LinuxProbeReadsItsSources) {
  platform::TempDir dir;
  auto put = [&](const char* name, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(dir.file(name)) << text;
    return dir.file(name);
  };
  // A second mount on the same point, a pseudo file system, and an escaped blank in a path.
  std::filesystem::create_directories(dir.file("my disk"));
  // The mounts file writes a blank as the octal escape \040, which the probe has to decode to find
  // the folder. Of the two entries on "/", the later one hides the earlier and is the one
  // reported; proc is left out.
  std::string mounts = "overlay / overlay rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 " + dir.path() +
                       "/my\\040disk ext4 rw 0 0\n/dev/sdc1 / ext4 rw 0 0\n";
  // MemFree stands before MemTotal so that taking the first number would show up, and the second
  // processor has another name to show that the first one is used.
  LinuxProbeSources src{put("os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian \\\"Test\\\" 12\"\n"),
                        put("cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n\nprocessor\t: 1\nmodel name\t: Other\n"),
                        put("meminfo", "MemFree: 12 kB\nMemTotal:       16314460 kB\n"), put("mounts", mounts)};
  auto r = linuxSystemProbe(src)->probe(base::Context::background());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["osCaption"], "Debian \"Test\" 12");
  EXPECT_EQ((*r)["cpuName"], "Example CPU @ 3.00GHz");
  // 16314460 kB divided by 1048576 is 15.5587, rounded to two decimals.
  EXPECT_DOUBLE_EQ((*r)["memoryGB"].get<double>(), 15.56);
  // The kernel release has no replaceable source and comes from the running system, so only its
  // presence can be checked.
  EXPECT_FALSE(base::isBlank((*r)["osVersion"].get<std::string>()));
  const OJson& disks = (*r)["disks"];
  ASSERT_EQ(disks.size(), 2u) << disks.dump();
  EXPECT_EQ(disks[0]["Root"], "/");
  EXPECT_EQ(disks[0]["Name"], "/dev/sdc1");
  EXPECT_EQ(disks[1]["Root"], dir.path() + "/my disk");
  EXPECT_TRUE(disks[1]["Free"].is_number_unsigned());

  // Unreadable sources give nulls and an empty list, never a failure.
  auto none = linuxSystemProbe({dir.file("x"), dir.file("x"), dir.file("x"), dir.file("x")})->probe(base::Context::background());
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)["osCaption"].is_null());
  EXPECT_TRUE((*none)["memoryGB"].is_null());
  EXPECT_EQ((*none)["disks"], OJson::array());
}

TEST(SystemInfo, ThisMachine) {
  // The real probe runs here, so the values differ between machines; only the line labels and a
  // disk mounted on "/" are expected.
  auto r = NewSystemInfoTool()->Execute(base::Context::background(), {});
  ASSERT_TRUE(r);
  EXPECT_NE(r->summary.find("\nMemory: "), std::string::npos) << r->summary;
  EXPECT_NE(r->summary.find("\nDisks: "), std::string::npos) << r->summary;
  EXPECT_NE(r->summary.find(" on /: "), std::string::npos) << r->summary;
  EXPECT_EQ(r->summary.find("map["), std::string::npos) << r->summary;
  EXPECT_TRUE(r->result["disks"].is_array());
}

// --- text_summary ---

TEST(TextSummary, SentenceSplitting) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"No terminator here", {"No terminator here"}},
      {"Wait... done", {"Wait.", ".", ".", "done"}},
      {"Pi is 3.14 today.", {"Pi is 3.", "14 today."}},
      {"Ask Dr. Who! Really?", {"Ask Dr.", "Who!", "Really?"}},
      {"Title line\nBody line one. Two.", {"Title line", "Body line one.", "Two."}},
      {"a\r\n\r\nb", {"a", "b"}},
      {"bad \xff byte.", {"bad \xEF\xBF\xBD byte."}},
  };
  // Each full stop, exclamation or question mark ends a sentence whatever follows it, which is why
  // "3.14" and "Dr." are cut and "..." gives single dots. Line breaks end one too, empty pieces
  // are dropped, and an invalid byte becomes U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(splitSentences(c.text), c.want) << c.text;
}

TEST(TextSummary, WordsAndScores) {
  // Words are runs of ASCII letters and digits in lower case, so "naïve" falls into "na" and "ve".
  // Pieces under three characters go, as do common words such as "the" and "their".
  EXPECT_EQ(extractSummaryWords("The cat's THEIR ok 12 123 naïve-words"),
            (std::vector<std::string>{"cat", "123", "words"}));
  EXPECT_TRUE(extractSummaryWords("ééé ñññ").empty());
  // Two best-scoring sentences, given back in text order.
  std::string text = "Rockets fly high. Cats sleep. Rockets and rockets land. Dogs bark.";
  // "rockets" occurs three times, more than any other word, so the two sentences that hold it
  // lead.
  EXPECT_EQ(summarizeText(text, 2), "Rockets fly high. Rockets and rockets land.");
  // Equal scores for the last place: the earlier sentence wins.
  EXPECT_EQ(summarizeText("Alpha one. Beta two. Gamma three.", 1), "Alpha one.");
  // Asking for as many sentences as there are gives them all back.
  EXPECT_EQ(summarizeText("One. Two. Three.", 3), "One. Two. Three.");
  EXPECT_EQ(summarizeText(" \r\n ", 3), "");
  // A repeated sentence is one sentence: a PDF's header on every page, in another case or spacing.
  std::string pages = "Rapport annuel — Société Lefèvre.\nLe chiffre d'affaires progresse de 12 %.\n"
                      "RAPPORT ANNUEL —  Société Lefèvre.\nLa marge progresse aussi.\n"
                      "Rapport annuel — Société Lefèvre.\nLes coûts baissent.\nRapport annuel — Société Lefèvre.\n";
  // The seven lines hold four different sentences, since the header comes four times. With three
  // places the last one, on costs, is left out.
  EXPECT_EQ(summarizeText(pages, 3),
            "Rapport annuel — Société Lefèvre. Le chiffre d'affaires progresse de 12 %. La marge progresse aussi.");
  // Nine are asked for but only four exist, and the header keeps the spelling of its first
  // appearance.
  EXPECT_EQ(summarizeText(pages, 9), "Rapport annuel — Société Lefèvre. Le chiffre d'affaires progresse de 12 %. "
                                     "La marge progresse aussi. Les coûts baissent.");
}

class TextSummaryTool : public Workspace {};

TEST_F(TextSummaryTool, ClampsAndSources) {
  std::string text;
  // The number makes each sentence different. Identical ones would be merged, and the counts below
  // would be wrong.
  for (int i = 0; i < 20; ++i) text += fmt::format("Sentence number{} here. ", i);
  struct Case {
    OJson max;
    size_t sentences;
  };
  // The limit is 5 when missing or not a number, is cut to a whole number (2.9 gives 2) and is
  // held between 1 and 12.
  const std::vector<Case> cases = {{nullptr, 5}, {0, 1}, {-3, 1}, {50, 12}, {2.9, 2}, {"7", 5}, {true, 5}};
  for (const auto& c : cases) {
    OJson args = {{"text", text}};
    // A null in the table stands for an argument that is not sent at all.
    if (!c.max.is_null()) args["maxSentences"] = c.max;
    auto r = run(NewTextSummaryTool, args);
    ASSERT_TRUE(r);
    EXPECT_EQ(splitSentences(r->result["summary"].get<std::string>()).size(), c.sentences) << c.max.dump();
    // For direct text the length is counted in bytes after trimming.
    EXPECT_EQ(r->result["sourceLength"], base::trim(text).size());
    EXPECT_EQ(r->result["path"], "");
  }

  auto missing = run(NewTextSummaryTool, OJson::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "provide text or path to summarize");
  // Blank text counts as no text, so without a path the call fails.
  EXPECT_FALSE(run(NewTextSummaryTool, {{"text", "   "}}));

  // Direct text wins; the path is not even resolved.
  auto both = run(NewTextSummaryTool, {{"text", "Just this."}, {"path", "/etc/passwd"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->result["summary"], "Just this.");

  auto outside = run(NewTextSummaryTool, {{"path", "/etc/hostname"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("outside the allowed workspace"), std::string::npos);

  write("blank.txt", "  \n\t ");
  auto blank = run(NewTextSummaryTool, {{"path", "blank.txt"}});
  // A blank file is a valid source with an empty summary, unlike blank direct text. Its length
  // stays untrimmed: two blanks, a line feed, a tab and a blank make 5.
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->result["summary"], "");
  EXPECT_EQ(blank->result["sourceLength"], 5);
  EXPECT_EQ(blank->result["path"], file("blank.txt"));

  auto absent = run(NewTextSummaryTool, {{"path", "absent.txt"}});
  // A path inside the workspace that cannot be read is an error with its own prefix, distinct from
  // the refusal of a path outside.
  ASSERT_FALSE(absent);
  EXPECT_TRUE(base::startsWith(absent.error().message(), "read source text: ")) << absent.error().message();
}

TEST_F(TextSummaryTool, PdfByExtensionInAnyCase) {
  std::filesystem::copy_file(testdata("three-pages.pdf"), file("A.PDF"));
  auto r = run(NewTextSummaryTool, {{"path", "A.PDF"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string summary = r->result["summary"];
  EXPECT_NE(summary.find("First page text"), std::string::npos) << summary;
  // Text from the first and the third page shows that extraction does not stop after the first.
  EXPECT_NE(summary.find("Third page text"), std::string::npos) << summary;

  // The same bytes under another extension are read as text.
  std::filesystem::copy_file(testdata("three-pages.pdf"), file("A.pdf.txt"));
  auto raw = run(NewTextSummaryTool, {{"path", "A.pdf.txt"}, {"maxSentences", 12}});
  ASSERT_TRUE(raw);
  // The length equals the file size because no PDF text was extracted.
  EXPECT_EQ(raw->result["sourceLength"], std::filesystem::file_size(file("A.pdf.txt")));

  std::filesystem::copy_file(testdata("locked.pdf"), file("locked.pdf"));
  auto locked = run(NewTextSummaryTool, {{"path", "locked.pdf"}});
  ASSERT_FALSE(locked);
  // A PDF that needs a password and a file that is no PDF at all both fail with the same prefix,
  // and neither falls back to being read as plain text.
  EXPECT_TRUE(base::startsWith(locked.error().message(), "open pdf: ")) << locked.error().message();
  write("fake.pdf", "not a pdf");
  auto fake = run(NewTextSummaryTool, {{"path", "fake.pdf"}});
  ASSERT_FALSE(fake);
  EXPECT_TRUE(base::startsWith(fake.error().message(), "open pdf: "));
}

// --- current_datetime ---

class ZoneTest : public ::testing::Test {
 protected:
  // Changing TZ is not enough by itself: tzset makes the C library read it again before the next
  // local time is computed.
  void zone(const char* tz) {
    env_.set("TZ", std::string(tz));
    tzset();
  }
  // Clears TZ and reloads it, so the zone of the last case does not stay cached in the C library
  // for later tests.
  void TearDown() override {
    env_.set("TZ", std::nullopt);
    tzset();
  }
  // Runs the tool with a clock fixed at 250 ms past the given second and checks on the way that
  // the summary repeats the friendly form.
  OJson at(int64_t unix) {
    auto tool = NewCurrentDateTimeTool([unix] { return base::Time::fromUnix(unix, 250000000); });
    auto r = tool->Execute(base::Context::background(), OJson::object());
    EXPECT_TRUE(r);
    EXPECT_EQ(r->summary, "Current local date and time: " + r->result["friendlyLocal"].get<std::string>() + ".");
    return r->result;
  }
  platform::ScopedEnv env_;
};

TEST_F(ZoneTest, FormsInSeveralZones) {
  struct Case {
    const char* tz;
    int64_t unix;
    const char* offset;
    const char* iso;
    const char* friendly;
  };
  // 2026-01-15T12:00:00Z (a Thursday) and 2026-07-04T09:05:03Z (a Saturday).
  const std::vector<Case> cases = {
      {"America/New_York", 1768478400, "-05:00", "2026-01-15T07:00:00-05:00", "Thursday 15 January 2026 at 07:00:00 EST"},
      {"America/New_York", 1783155903, "-04:00", "2026-07-04T05:05:03-04:00", "Saturday 4 July 2026 at 05:05:03 EDT"},
      {"Asia/Dubai", 1768478400, "+04:00", "2026-01-15T16:00:00+04:00", "Thursday 15 January 2026 at 16:00:00 +0400"},
      {"Asia/Kolkata", 1768478400, "+05:30", "2026-01-15T17:30:00+05:30", "Thursday 15 January 2026 at 17:30:00 IST"},
      {"UTC", 1768478400, "+00:00", "2026-01-15T12:00:00Z", "Thursday 15 January 2026 at 12:00:00 UTC"},
  };
  // The friendly form shows the abbreviation where the zone has one, and "+0400" for Dubai, which
  // has only a numeric name. At UTC the ISO form ends in "Z" although the offset field still says
  // "+00:00".
  for (const auto& c : cases) {
    zone(c.tz);
    OJson r = at(c.unix);
    EXPECT_EQ(r["offset"], c.offset) << c.tz;
    EXPECT_EQ(r["iso8601"], c.iso) << c.tz;
    EXPECT_EQ(r["friendlyLocal"], c.friendly) << c.tz;
    // This field is the fixed word "Local" in each of these zones, so a caller has to take the
    // real zone from the offset.
    EXPECT_EQ(r["timezone"], "Local");
    EXPECT_EQ(r["unix"], c.unix);
    // The clock's 250 ms appear only here: 1768478400 becomes 1768478400250.
    EXPECT_EQ(r["unixMilli"], c.unix * 1000 + 250);
    // Guards the set of keys, so a key added to or removed from the result fails here.
    EXPECT_EQ(r.size(), 9u);
  }
  zone("America/New_York");
  OJson r = at(1768478400);
  EXPECT_EQ(r["date"], "2026-01-15");
  EXPECT_EQ(r["time"], "07:00:00");
  EXPECT_EQ(r["weekday"], "Thursday");
}

// --- await_manager ---

// A clock that moves only when the tool pauses, and a hook run at each pause.
struct FakeClock {
  base::Time now = base::Time::fromUnix(1'800'000'000);
  std::vector<std::chrono::nanoseconds> pauses;
  std::function<void(size_t)> onPause;

  // The tool keeps a pointer to this clock through both callbacks, so the clock must outlive it.
  std::shared_ptr<Tool> tool(const FileAccessPolicy& policy) {
    return NewAwaitManagerTool(
        policy, [this] { return now; },
        [this](const base::Context& ctx, std::chrono::nanoseconds d) -> base::Result<> {
          // The cancel check comes first, so a cancelled wait neither moves the time nor counts as
          // a pause.
          if (auto e = ctx.err()) return base::fail(*e);
          pauses.push_back(d);
          now = now.add(d);
          // The hook runs after the time has moved and gets the number of pauses so far, starting
          // at 1. What it changes on disk is what the tool sees at its next poll.
          if (onPause) onPause(pauses.size());
          return {};
        });
  }
};

class AwaitManager : public Workspace {
 protected:
  // Each call builds a new tool on the same clock. Time and recorded pauses carry over between
  // calls, so tests that count pauses clear them first.
  base::Result<ToolResult> call(const OJson& args) { return clock.tool({root.path(), false})->Execute(base::Context::background(), args); }
  // Appends, and closes the file at the end of the statement, so the new size is visible at once.
  void grow(const std::string& name, size_t bytes) { std::ofstream(file(name), std::ios::app) << std::string(bytes, 'x'); }
  FakeClock clock;
};

TEST_F(AwaitManager, TimedWaitClampsSeconds) {
  struct Case {
    OJson seconds;
    int64_t want;
  };
  // Without a usable number the wait is 3 seconds, and a string such as "10" is not usable.
  // Numbers are cut to whole seconds and held between 1 and 120.
  const std::vector<Case> cases = {{nullptr, 3}, {0, 1}, {-4, 1}, {500, 120}, {2.7, 2}, {"10", 3}};
  for (const auto& c : cases) {
    clock.pauses.clear();
    OJson args = OJson::object();
    if (!c.seconds.is_null()) args["seconds"] = c.seconds;
    auto r = call(args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result["seconds"], c.want) << c.seconds.dump();
    EXPECT_EQ(r->result["waitedSeconds"], c.want);
    // A wait without a path is one single pause of the full length, not a series of polls.
    ASSERT_EQ(clock.pauses.size(), 1u);
    EXPECT_EQ(clock.pauses[0], std::chrono::seconds(c.want));
    EXPECT_EQ(r->summary, fmt::format("Waited {} second(s).", c.want));
  }
  auto r = call({{"seconds", 2}, {"reason", " download "}});
  ASSERT_TRUE(r);
  // The reason is trimmed before it goes into the summary and the result.
  EXPECT_EQ(r->summary, "Waited 2 second(s) for download.");
  EXPECT_EQ(r->result["ready"], true);
  EXPECT_EQ(r->result["reason"], "download");
}

TEST_F(AwaitManager, TimedWaitEndsAtOnceOnCancel) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  // The real clock and the real sleep are used here, so a missed cancellation would show as a test
  // that hangs for two minutes.
  auto tool = NewAwaitManagerTool({root.path(), false}, base::Time::now, sleepFor);
  auto r = tool->Execute(ctx, {{"seconds", 120}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::ErrorKind::Cancelled)) << r.error().message();
  // The same holds for a wait on a path: cancellation is an error there, while a path that does
  // not appear in time is only "not ready".
  auto path = tool->Execute(ctx, {{"seconds", 120}, {"path", "never"}});
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().is(base::ErrorKind::Cancelled));
}

TEST_F(AwaitManager, PathWaits) {
  // Present already: ready at the first poll, no pause.
  write("here.txt", "abc");
  auto r = call({{"path", "here.txt"}, {"seconds", 10}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary, "The awaited path is ready: " + file("here.txt"));
  EXPECT_EQ(r->result["waitedSeconds"], 0);
  EXPECT_EQ(r->result["size"], 3);
  EXPECT_TRUE(clock.pauses.empty());

  // A folder is ready whatever the stability asks.
  std::filesystem::create_directories(file("dir"));
  r = call({{"path", "dir"}, {"stabilitySeconds", 30}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["isDir"], true);
  EXPECT_EQ(r->result["ready"], true);

  // Never there: not ready after the deadline, without an error.
  clock.pauses.clear();
  r = call({{"path", "missing"}, {"seconds", 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["ready"], false);
  EXPECT_EQ(r->result["exists"], false);
  EXPECT_EQ(r->summary, "Waited 2 second(s), but the requested path is not ready yet.");
  EXPECT_EQ(clock.pauses.size(), 5u);  // polls at 0 to 2 s, the last one after the deadline
  EXPECT_EQ(clock.pauses[0], std::chrono::milliseconds(500));

  // A path outside the workspace is refused with an error instead of being reported as not ready.
  auto outside = call({{"path", "/etc/hostname"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("outside the allowed workspace"), std::string::npos);
}

TEST_F(AwaitManager, FileThatGrowsThenRests) {
  write("dl.bin", "x");
  // The file starts with 1 byte and gains 10 at each of the first three pauses, which gives the
  // final 31.
  clock.onPause = [&](size_t n) {
    if (n <= 3) grow("dl.bin", 10);
  };
  auto r = call({{"path", "dl.bin"}, {"seconds", 20}, {"stabilitySeconds", 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary, "The awaited file appears stable and ready: " + file("dl.bin"));
  EXPECT_EQ(r->result["stableForSeconds"], 2);
  EXPECT_EQ(r->result["size"], 31);
  // Last growth seen at the fourth poll (1.5 s); stable from there for 2 s.
  EXPECT_EQ(r->result["waitedSeconds"], 3);
}

TEST_F(AwaitManager, FilesThatNeverSettle) {
  write("busy.bin", "x");
  // The size changes before each new poll, so the stable time starts again every 500 ms and never
  // reaches one second.
  clock.onPause = [&](size_t) { grow("busy.bin", 1); };
  auto r = call({{"path", "busy.bin"}, {"seconds", 3}, {"stabilitySeconds", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["ready"], false);
  EXPECT_EQ(r->result["exists"], true);
  // Polls at 0 to 3 s are each followed by a pause, seven in all, and each pause adds a byte to
  // the first one. The last poll, at 3.5 s, therefore sees 8.
  EXPECT_EQ(r->result["size"], 8);

  // Stability longer than the wait: never ready.
  clock.onPause = nullptr;
  r = call({{"path", "busy.bin"}, {"seconds", 2}, {"stabilitySeconds", 5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["ready"], false);

  // Seen, then gone: the earlier facts stay, "exists" turns false.
  clock.pauses.clear();
  // The hook counts recorded pauses, so they had to be cleared for this to fire at the first one.
  // The poll at 0 s has by then seen the file with its 8 bytes.
  clock.onPause = [&](size_t n) {
    if (n == 1) std::filesystem::remove(file("busy.bin"));
  };
  r = call({{"path", "busy.bin"}, {"seconds", 1}, {"stabilitySeconds", 5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result["exists"], false);
  EXPECT_EQ(r->result["isDir"], false);
  EXPECT_EQ(r->result["size"], 8);
}

// --- qr_code_generator ---

std::pair<uint32_t, uint32_t> pngSize(const std::string& data) {
  // PNG stores numbers with the highest byte first. The cast to uint8_t comes before the shift
  // because a plain char above 127 may be negative and would fill the upper bits with ones.
  auto be = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  // The width and height sit at bytes 16 and 20, after the 8-byte signature and the length and
  // type of the first chunk, so 24 bytes are needed. Anything shorter or without the PNG mark
  // gives 0 by 0.
  if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be(16), be(20)};
}

class QrCode : public Workspace {};

TEST_F(QrCode, WritesAPngOfTheAskedSize) {
  // The folders in the path do not exist yet and are created, and the picture is a PNG in spite of
  // its .jpg name.
  auto r = run(NewQrCodeGeneratorTool, {{"text", " https://a.io "},
                                        {"outputPath", "codes/new/link.jpg"},
                                        {"border", 1},
                                        {"boxSize", 5.9},
                                        {"fillColor", "#112233"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->summary, "Generated the QR code at " + file("codes/new/link.jpg") + ".");
  EXPECT_EQ(r->result["ok"], true);
  EXPECT_EQ(r->result["text"], "https://a.io");
  EXPECT_EQ(r->result["fillColor"], "#112233");
  EXPECT_EQ(r->result["backColor"], "white");
  // A fractional box size is cut, not rounded: 5.9 gives 5.
  EXPECT_EQ(r->result["boxSize"], 5);
  EXPECT_EQ(r->result["outputPath"], file("codes/new/link.jpg"));
  // This short text fits the smallest code, 21 modules wide. With a border of 1 on both sides and
  // 5 pixels a module, that is (21 + 2) * 5 = 115.
  EXPECT_EQ(pngSize(read("codes/new/link.jpg")), std::make_pair(115u, 115u));

  // Decoding with a separate program shows that the picture is a readable code and not just an
  // image of the right size.
  auto zbar = runHiddenCommand(base::Context::background(), {"zbarimg", "--quiet", "--raw", file("codes/new/link.jpg")},
                               "", std::chrono::seconds(60));
  ASSERT_FALSE(zbar.failed) << zbar.reason << zbar.output;
  auto lines = base::split(base::trim(zbar.output), "\n");
  EXPECT_EQ(lines.back(), "https://a.io") << zbar.output;

  // Zero means the defaults: (21 + 2 * 4) * 10.
  auto defaults = run(NewQrCodeGeneratorTool, {{"text", "https://a.io"}, {"outputPath", "d.png"}, {"boxSize", 0}, {"border", "2"}});
  ASSERT_TRUE(defaults) << defaults.error().message();
  // The border given as the string "2" is not taken as a number and falls back to 4; a border of 2
  // would have made the picture 250 pixels wide.
  EXPECT_EQ(pngSize(read("d.png")), std::make_pair(290u, 290u));
  EXPECT_EQ(defaults->result["fillColor"], "black");
}

TEST_F(QrCode, Refusals) {
  auto blank = run(NewQrCodeGeneratorTool, {{"text", "   "}, {"outputPath", "x.png"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "text and outputPath are required");
  // The refusal comes before anything is written, so no empty file stays behind.
  EXPECT_FALSE(exists("x.png"));

  auto tooLong = run(NewQrCodeGeneratorTool, {{"text", std::string(4000, 'q')}, {"outputPath", "long.png"}});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(),
            "text is too long for a QR code: 4000 characters (4000 bytes as UTF-8); a QR code holds at most 2331 bytes "
            "of text, 3391 upper-case letters and digits, or 5596 digits");
  // Just inside the limit still makes a code.
  EXPECT_TRUE(run(NewQrCodeGeneratorTool, {{"text", std::string(2331, 'q')}, {"outputPath", "full.png"}}));
  // Characters beyond ASCII count by their UTF-8 bytes.
  std::string accented = std::string(1800, 'q');
  // Each "é" is one character but two bytes: 1800 + 300 gives 2100 characters and 1800 + 600 gives
  // 2400 bytes. The character count is under the limit of 2331, so only counting bytes leads to a
  // refusal.
  for (int i = 0; i < 300; ++i) accented += "é";
  auto accents = run(NewQrCodeGeneratorTool, {{"text", accented}, {"outputPath", "accents.png"}});
  ASSERT_FALSE(accents);
  EXPECT_TRUE(base::startsWith(accents.error().message(), "text is too long for a QR code: 2100 characters (2400 bytes"))
      << accents.error().message();
  EXPECT_FALSE(exists("accents.png"));
  EXPECT_FALSE(exists("long.png"));

  auto badColour = run(NewQrCodeGeneratorTool, {{"text", "x"}, {"outputPath", "c.png"}, {"fillColor", "notacolour"}});
  ASSERT_FALSE(badColour);

  auto outside = run(NewQrCodeGeneratorTool, {{"text", "x"}, {"outputPath", "/tmp/velunor-qr-outside.png"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("outside the allowed workspace"), std::string::npos);
}

// The output folder swapped with a link to the outside while the helper draws: no code lands outside.
TEST_F(QrCode, NeverWritesThroughASwappedFolder) {
  platform::TempDir outside;
  std::filesystem::create_directories(file("d"));
  // The link starts beside the real folder, and the swapper needs both names in place before it
  // begins.
  std::filesystem::create_directory_symlink(outside.path(), file("l"));
  {
    testing::LinkSwapper swapper(file("d"), file("l"));
    // Each round runs the helper, so a few of them (about one in four landed outside before); the
    // staging itself is tried many more times with a quicker helper in the tools tests.
    for (int i = 0; i < 10; ++i) {
      (void)run(NewQrCodeGeneratorTool, {{"text", "x"}, {"outputPath", "d/q" + std::to_string(i) + ".png"}});
    }
  }
  // The block above has ended, so the swapper is gone before the outside folder is listed. The
  // results of the single runs are ignored because a run may properly fail while the name "d"
  // points to the link.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  // With the swapping over, the same folder must work again, which shows that the runs above were
  // not empty because of a bad path.
  ASSERT_TRUE(run(NewQrCodeGeneratorTool, {{"text", "x"}, {"outputPath", "d/q.png"}}));
  EXPECT_EQ(pngSize(read("d/q.png")), std::make_pair(290u, 290u));
}

}  // namespace
}  // namespace velunor::tools

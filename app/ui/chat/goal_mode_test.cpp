/*
 * Tests the rules text, the task map and the task signal on values built in place, then the task
 * memory against a store. The GoalMemory fixture switches the two modes through the same
 * configuration update that the tested code uses. Saves within one test add up in that
 * configuration, so later counts include the earlier ones.
 */
#include "app/ui/chat/goal_mode.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/store/live_config.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/task_agent_planner.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/context.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

// calls takes just the tool names; toolName marks a result, which is why tool messages pass an
// empty call list before it.
store::Message message(std::string role, std::string content, std::vector<std::string> calls = {},
                       std::string toolName = "") {
  store::Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  for (auto& c : calls) {
    store::ToolCall tc;
    tc.Type = "function";
    tc.Function.Name = std::move(c);
    tc.Function.Arguments = "{}";
    m.ToolCalls.push_back(std::move(tc));
  }
  m.ToolName = std::move(toolName);
  return m;
}

store::Chat chatOf(std::vector<store::Message> msgs) {
  store::Chat c;
  c.ID = "c1";
  c.Messages = std::move(msgs);
  return c;
}

TEST(GoalMode, Message) {
  store::VelunorConfig cfg;
  EXPECT_EQ(velunorGoalModeMessage(cfg), "");
  cfg.VardoModeEnabled = true;
  auto lines = base::split(velunorGoalModeMessage(cfg), "\n");
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Goal Mode is enabled for this task.");
  EXPECT_NE(lines[4].find("error_correction_agent"), std::string::npos);
  EXPECT_NE(lines[8].find("'that project'"), std::string::npos);
}

TEST(GoalMode, TaskSignal) {
  EXPECT_EQ(velunorGoalModeTaskSignal(nullptr), "");
  auto empty = chatOf({});
  EXPECT_EQ(velunorGoalModeTaskSignal(&empty), "");

  // The newest assistant text is empty: the outcome comes from an older one. The tool list runs newest
  // first, so each name keeps its occurrence furthest back.
  auto chat = chatOf({
      message("user", "old goal"),
      message("user", "Build the\nlanding page"),
      message("assistant", "Scaffolded the project.", {"scaffold_web_app"}),
      message("tool", "{}", {}, "scaffold_web_app"),
      message("assistant", "", {"write_file", "run_terminal_command"}),
      message("tool", "ok", {}, "write_file"),
      message("tool", "ok", {}, "run_terminal_command"),
  });
  // The walk collects run_terminal_command, write_file, write_file, run_terminal_command and
  // scaffold_web_app twice; keeping the last of each gives the order below. It stops at the second
  // user message, so "old goal" is never read.
  EXPECT_EQ(velunorGoalModeTaskSignal(&chat),
            "Goal: Build the landing page | Latest outcome: Scaffolded the project. | Tools used: write_file, "
            "run_terminal_command, scaffold_web_app");

  auto noGoal = chatOf({message("assistant", "hello", {"web_search"}), message("tool", "r", {}, "web_search")});
  EXPECT_EQ(velunorGoalModeTaskSignal(&noGoal), "");
  auto goalOnly = chatOf({message("user", "just a question")});
  EXPECT_EQ(velunorGoalModeTaskSignal(&goalOnly), "Goal: just a question");
}

TEST(GoalMode, TaskMapThroughThePlanner) {
  auto ctx = base::Context::background();
  tools::Registry empty;
  EXPECT_EQ(velunorGoalModeTaskMap(ctx, nullptr, "plan"), "");
  EXPECT_EQ(velunorGoalModeTaskMap(ctx, &empty, "build a website"), "");  // unknown tool: no map, no error
  tools::Registry reg;
  reg.Register(tools::NewTaskAgentPlannerTool(&reg));
  EXPECT_EQ(velunorGoalModeTaskMap(ctx, &reg, "   "), "");
  auto map = velunorGoalModeTaskMap(ctx, &reg, "build a website with a shop");
  ASSERT_TRUE(base::startsWith(map, "Internal Goal Mode task map. Use this as a durable completion checklist; it is "
                                    "not user-facing text.\n{"));
  // Finding the prompt in the JSON shows that it reached the planner as its goal argument.
  EXPECT_NE(map.find("\"goal\":\"build a website with a shop\""), std::string::npos) << map;
}

class GoalMemory : public testing::StoreRouteTest {
 protected:
  void configure(bool goal, bool brain) {
    // A failed ASSERT_TRUE leaves only configure; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(st->UpdateVelunorConfig([&](store::VelunorConfig& c) -> base::Result<> {
      c.VardoModeEnabled = goal;
      c.OfflineBrainEnabled = brain;
      return {};
    }));
  }
  store::VelunorConfig cfg() { return st->VelunorConfig().Config; }
};

TEST_F(GoalMemory, StoredOnlyWithBothSwitches) {
  auto chat = chatOf({message("user", "task one"), message("assistant", "done one")});
  persistGoalModeTaskMemory(ui, chat);
  EXPECT_EQ(cfg().OfflineBrainTaskSignalCount, 0);
  configure(true, false);
  persistGoalModeTaskMemory(ui, chat);
  EXPECT_EQ(cfg().OfflineBrainTaskSignalCount, 0);

  configure(true, true);
  persistGoalModeTaskMemory(ui, chat);
  // The second save repeats the signal: the count goes to 2 while the list and the summary keep
  // one line.
  persistGoalModeTaskMemory(ui, chat);
  auto c = cfg();
  EXPECT_EQ(c.OfflineBrainTaskSignalCount, 2);
  EXPECT_EQ(c.OfflineBrainTaskSignals, std::vector<std::string>{"Goal: task one | Latest outcome: done one"});
  EXPECT_EQ(c.OfflineBrainTaskSummary, "Goal: task one | Latest outcome: done one");

  // Thirty more saves bring the count to 32 and the different signals to 31. The cap of 24 drops
  // the oldest seven, leaving 106 to 129, and the summary takes the last eight, 122 to 129.
  for (int i = 0; i < 30; ++i) persistGoalModeTaskMemory(ui, chatOf({message("user", "task " + std::to_string(i + 100))}));
  c = cfg();
  EXPECT_EQ(c.OfflineBrainTaskSignalCount, 32);
  ASSERT_EQ(c.OfflineBrainTaskSignals.size(), 24u);
  EXPECT_EQ(c.OfflineBrainTaskSignals.front(), "Goal: task 106");
  EXPECT_EQ(c.OfflineBrainTaskSignals.back(), "Goal: task 129");
  auto summary = base::split(c.OfflineBrainTaskSummary, "\n");
  ASSERT_EQ(summary.size(), 8u);
  EXPECT_EQ(summary.front(), "Goal: task 122");
}

TEST_F(GoalMemory, ConcurrentRequestsLoseNoSignal) {
  configure(true, true);
  // The 20 different signals stay below the cap of 24, so the list must hold them all; with more
  // than 24 the size check would fail although no save was lost.
  constexpr int kThreads = 2, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        persistGoalModeTaskMemory(ui, chatOf({message("user", "job " + std::to_string(t) + "-" + std::to_string(i))}));
    });
  }
  // Another writer of the configuration at the same time keeps its change too.
  ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
    // The callback changes one field of the configuration it is handed; storing a whole copy read
    // earlier would wipe out signals saved meanwhile.
    c.TeacherSubject = "Physics";
    return {};
  }));
  // Every thread has to finish before the configuration is read, or the counts would depend on
  // timing.
  for (auto& th : threads) th.join();
  auto c = cfg();
  EXPECT_EQ(c.OfflineBrainTaskSignalCount, kThreads * kEach);
  EXPECT_EQ(c.OfflineBrainTaskSignals.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(c.TeacherSubject, "Physics");
}

}  // namespace
}  // namespace velunor::ui

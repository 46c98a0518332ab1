/*
 * Checks how the registry resolves names, reports failures and lists tools, plus the JSON that
 * objectSchema builds. Most cases register a FakeTool, whose tag comes back in the result and so
 * shows which instance ran, and call it through run. A fresh Registry in each registry test keeps
 * the cases independent of one another.
 */
#include "app/tools/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "base/json.hpp"

namespace velunor::tools {
namespace {

// A tool whose answer the test chooses.
class FakeTool : public Tool {
 public:
  // `tag` tells apart two tools registered under the same name; `failing` makes Execute return an
  // error instead of a result.
  FakeTool(std::string name, std::string tag, bool failing = false)
      : name_(std::move(name)), tag_(std::move(tag)), failing_(failing) {}
  std::string Name() const override { return name_; }
  std::string Description() const override { return "fake " + tag_; }
  OJson Schema() const override { return objectSchema({{"x", "string", "an x"}}, {"x"}); }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // Stored before the failure check, so the arguments can be inspected after a failed call as
    // well.
    lastArgs = args;
    if (failing_) return base::fail("tool broke");
    return ToolResult{{{"tag", tag_}}, "ran " + tag_};
  }
  OJson lastArgs;

 private:
  std::string name_, tag_;
  bool failing_;
};

base::Result<ToolResult> run(const Registry& r, std::string_view name, const OJson& args = OJson::object()) {
  return r.Execute(base::Context::background(), name, args);
}

// An alias is resolved when it is called and only one step deep. "chained" leads to "assistant",
// which is itself an alias and not a key in the tool map, so the lookup ends in NotFound just as
// for "dangling".
TEST(Registry, ExecuteResolvesToolsAndOneLevelOfAliases) {
  Registry r;
  r.Register(std::make_shared<FakeTool>("tool_assistant", "first"));
  r.RegisterAlias("assistant", "tool_assistant");
  r.RegisterAlias("chained", "assistant");
  r.RegisterAlias("dangling", "never_registered");

  auto res = run(r, "assistant");
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->summary, "ran first");
  EXPECT_EQ(res->result["tag"], "first");

  // Replacing the target is seen through the alias.
  r.Register(std::make_shared<FakeTool>("tool_assistant", "second"));
  EXPECT_EQ(run(r, "assistant")->summary, "ran second");
  // The second Register replaced the entry, and the three aliases add nothing to the count.
  EXPECT_EQ(r.ToolNames().size(), 1u);
  EXPECT_EQ(r.List().size(), 1u);

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"nope", "unknown tool: nope"},
      {"dangling", "unknown tool: dangling"},
      {"chained", "unknown tool: chained"},          // aliases of aliases are not followed
      {"Tool_Assistant", "unknown tool: Tool_Assistant"},  // names are exact
      {" tool_assistant", "unknown tool:  tool_assistant"},
  };
  for (const auto& c : cases) {
    auto e = run(r, c.name);
    ASSERT_FALSE(e) << c.name;
    // The message carries the name as the caller gave it, not the alias target; the name with a
    // leading space therefore shows two spaces after the colon.
    EXPECT_EQ(e.error().message(), c.error);
    EXPECT_TRUE(e.error().is(base::ErrorKind::NotFound));
  }
}

TEST(Registry, ToolNameBeatsAliasAndEmptyAliasesAreIgnored) {
  Registry r;
  r.Register(std::make_shared<FakeTool>("a", "tool a"));
  r.Register(std::make_shared<FakeTool>("b", "tool b"));
  r.RegisterAlias("a", "b");
  r.RegisterAlias("", "b");
  r.RegisterAlias("c", "");
  EXPECT_EQ(run(r, "a")->summary, "ran tool a");
  // Neither the empty alias nor the one with an empty target was stored, so both names are
  // unknown.
  EXPECT_FALSE(run(r, ""));
  EXPECT_FALSE(run(r, "c"));
  EXPECT_EQ(r.Get("a")->Description(), "fake tool a");
  EXPECT_EQ(r.Get("missing"), nullptr);
}

TEST(Registry, ToolErrorDropsResultAndThrowingToolFailsItsCall) {
  class Throwing : public FakeTool {
   public:
    Throwing() : FakeTool("thrower", "t") {}
    base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
      // run passes an empty object by default, so at() throws here and Execute has to catch it.
      return ToolResult{{{"n", args.at("missing").get<int>()}}, ""};
    }
  };
  Registry r;
  r.Register(std::make_shared<FakeTool>("broken", "b", true));
  r.Register(std::make_shared<Throwing>());
  auto e = run(r, "broken");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "tool broke");
  auto t = run(r, "thrower");
  ASSERT_FALSE(t);
  // Only the prefix is compared, because the rest is the JSON library's own exception text.
  EXPECT_TRUE(t.error().message().starts_with("tool thrower failed: ")) << t.error().message();
}

TEST(Registry, MissingArgumentsArriveAsEmptyObject) {
  Registry r;
  auto tool = std::make_shared<FakeTool>("t", "t");
  r.Register(tool);
  // A default OJson is null, not an object, which makes Execute substitute its empty object.
  ASSERT_TRUE(run(r, "t", OJson()));
  EXPECT_TRUE(tool->lastArgs.is_object());
  EXPECT_TRUE(tool->lastArgs.empty());
}

TEST(Registry, AvailableToolsListsEachToolOnce) {
  Registry r;
  EXPECT_TRUE(r.AvailableTools().empty());
  EXPECT_TRUE(r.List().empty());
  EXPECT_TRUE(r.ToolNames().empty());
  r.Register(std::make_shared<FakeTool>("x", "x"));
  // Names differ by case, so "x" and "X" are two tools.
  r.Register(std::make_shared<FakeTool>("X", "upper"));
  r.RegisterAlias("y", "x");
  auto tools = r.AvailableTools();
  ASSERT_EQ(tools.size(), 2u);
  auto names = r.ToolNames();
  // The map has no fixed order; after sorting, the uppercase "X" comes before "x".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"X", "x"}));
  for (const auto& t : tools) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    // Compared as a sequence, so the order of the keys counts too.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "schema"}));
    EXPECT_EQ(t["schema"]["required"], OJson::array({"x"}));
  }
}

TEST(Schema, PropertiesKeepOrderAndRequiredIsLeftOutWhenEmpty) {
  // "b" is given before "a" to show that properties are not sorted. No required names are passed,
  // so the "required" key is absent altogether.
  OJson s = objectSchema({{"b", "string", "B"}, {"a", "array", "A", "string"}});
  EXPECT_EQ(base::json::write(s), R"({"type":"object","properties":{"b":{"type":"string","description":"B"},)"
                      R"("a":{"type":"array","description":"A","items":{"type":"string"}}}})");
}

}  // namespace
}  // namespace velunor::tools

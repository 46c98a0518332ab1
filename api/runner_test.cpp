// The client against the stand-in runner program.
#include <gtest/gtest.h>

#include <atomic>

#include "api/client.hpp"
#include "api/errors.hpp"
#include "api/types.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::api {
namespace {

const base::Context bg = base::Context::background();

// One runner process and one model directory serve the whole suite, so a model pulled by one test
// is still there for the next. Tests therefore pull what they need themselves, and none may pull
// velunor/vision, which ErrorsArriveTyped expects to be absent.
class RunnerTest : public ::testing::Test {
 protected:
  // The directory comes first because its path is part of the runner's environment. If the start
  // fails, the assertion returns early and proc stays null.
  static void SetUpTestSuite() {
    dir = new platform::TempDir();
    auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor",
                                           {"VELUNOR_MODELS=" + dir->file("models"), "VELUNOR_RUNNER_CHUNK_DELAY=1"});
    ASSERT_TRUE(rp) << rp.error().message();
    proc = rp->release();
  }
  // Reverse order of creation, so the directory outlives the process object that was given its
  // path. Deleting a null proc after a failed start does nothing.
  static void TearDownTestSuite() {
    delete proc;
    delete dir;
  }
  // A fatal failure here skips the test body, which would otherwise dereference a null proc in
  // client().
  void SetUp() override { ASSERT_NE(proc, nullptr); }

  static Client client() { return Client{envconfig::URL{"http", proc->address(), "", ""}, nullptr}; }

  // Returns the progress records in order of arrival. If the pull fails, those gathered so far are
  // dropped and only the error is returned.
  static base::Result<std::vector<ProgressResponse>> pull(const std::string& model) {
    std::vector<ProgressResponse> progress;
    PullRequest req;
    req.model = model;
    auto r = client().Pull(bg, req, [&](const ProgressResponse& p) -> base::Result<> {
      progress.push_back(p);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return progress;
  }

  static inline platform::TempDir* dir = nullptr;
  static inline runner::RunnerProcess* proc = nullptr;
};

TEST_F(RunnerTest, PullReportsProgressAndTheModelIsListed) {
  auto progress = pull("velunor/echo");
  ASSERT_TRUE(progress) << progress.error().message();
  ASSERT_GE(progress->size(), 3u);
  EXPECT_EQ(progress->back().status, "success");
  bool sawBytes = false;
  // One single record must have the total, the completed count and the digest; having them spread
  // over several records is not enough.
  for (const auto& p : *progress) sawBytes = sawBytes || (p.total > 0 && p.completed > 0 && !p.digest.empty());
  EXPECT_TRUE(sawBytes);

  auto tags = client().List(bg);
  ASSERT_TRUE(tags) << tags.error().message();
  bool listed = false;
  // The model was pulled without a tag, yet it is listed under ":latest".
  for (const auto& m : tags->models) listed = listed || m.name == "velunor/echo:latest";
  EXPECT_TRUE(listed);

  auto missing = pull("nobody/nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::startsWith(missing.error().message(), "pull model manifest: ")) << missing.error().message();
}

TEST_F(RunnerTest, ChatStreamsTheAnswerInChunks) {
  ASSERT_TRUE(pull("velunor/echo"));
  ChatRequest req;
  req.model = "velunor/echo";
  req.messages.push_back(Message{.role = "user", .content = "hello there, runner"});
  std::string text;
  int chunks = 0;
  bool done = false;
  auto r = client().Chat(bg, req, [&](const ChatResponse& c) -> base::Result<> {
    chunks++;
    text += c.message.content;
    // Overwritten by each chunk, so the check below holds only if the last chunk is the one marked
    // done.
    done = c.done;
    return {};
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT(chunks, 2);
  EXPECT_TRUE(done);
  EXPECT_TRUE(base::contains(text, "hello there, runner")) << text;

  // Stopping after the first chunk gives the context's error.
  auto [ctx, cancel] = bg.withCancel();
  int seen = 0;
  // The callback itself returns success, so the expected Cancelled error has to come from the
  // context. The count of one shows that no further chunk is delivered after cancel().
  auto stopped = client().Chat(ctx, req, [&, cancel = cancel](const ChatResponse&) -> base::Result<> {
    seen++;
    cancel();
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(base::ErrorKind::Cancelled));
  EXPECT_EQ(seen, 1);
}

TEST_F(RunnerTest, ErrorsArriveTyped) {
  ShowRequest show;
  show.model = "velunor/vision";  // built in, but never pulled here
  auto shown = client().Show(bg, show);
  ASSERT_FALSE(shown);
  auto* se = shown.error().as<StatusError>();
  ASSERT_NE(se, nullptr) << shown.error().message();
  EXPECT_EQ(se->statusCode, 404);
  EXPECT_FALSE(se->errorMessage.empty());
  // StatusError::Error() gives the bare message only when the status text is empty, so this also
  // tells the plain call apart from the stream below.
  EXPECT_EQ(shown.error().message(), se->errorMessage);

  // The same refusal on a stream carries the status text in front of the message.
  ChatRequest chat;
  chat.model = "velunor/vision";
  chat.messages.push_back(Message{.role = "user", .content = "hi"});
  bool called = false;
  auto streamed = client().Chat(bg, chat, [&](const ChatResponse&) -> base::Result<> {
    called = true;
    return {};
  });
  ASSERT_FALSE(streamed);
  // The refusal must arrive as the call's error, without passing through the callback as a chunk.
  EXPECT_FALSE(called);
  auto* sse = streamed.error().as<StatusError>();
  ASSERT_NE(sse, nullptr) << streamed.error().message();
  EXPECT_EQ(sse->statusCode, 404);
  EXPECT_EQ(streamed.error().message(), "404 Not Found: " + sse->errorMessage);
  EXPECT_TRUE(base::contains(sse->errorMessage, "velunor/vision")) << sse->errorMessage;

  // With no sign-in done in this suite, the call must fail with the other detail type, which
  // carries the address to sign in at.
  auto me = client().Whoami(bg);
  ASSERT_FALSE(me);
  auto* ae = me.error().as<AuthorizationError>();
  ASSERT_NE(ae, nullptr) << me.error().message();
  EXPECT_FALSE(ae->signinURL.empty());

  // value_or turns a failed call into an empty string, so a failure and a blank version are both
  // caught by this one check.
  EXPECT_FALSE(client().Version(bg).value_or("").empty());
}

}  // namespace
}  // namespace velunor::api

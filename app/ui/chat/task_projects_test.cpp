/*
 * Checks task folders from the bottom up: how they are named and made, how roots are found, what
 * the manifest holds and how it is replaced, then the routes that create, list and delete them.
 * The first tests call the functions directly on temporary folders. The TaskRoutes tests send
 * requests through the fixture's server and compare the reply with the disk, the stored settings
 * and the server's own copy of the working folder. Tests that create chats keep a ReadyRunner
 * alive, since the route waits for a runner first.
 */
#include "app/ui/chat/task_projects.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/uuid.hpp"
#include "net/http/server.hpp"

namespace velunor::ui {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// The fixed offset of 7200 seconds keeps the expected names the same in any time zone the tests
// run in.
const base::Time kAt = base::Time::fromUnix(1714554487, 0, 7200);  // 2024-05-01T11:08:07+02:00

OJson bodyOf(const http::ResponseRecorder& w) {
  auto j = base::json::parseOrdered(w.body);
  EXPECT_TRUE(j.has_value()) << w.body;
  return j.value_or(OJson());
}

// Sets the time of the entry itself, even for a link. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void setMtime(const std::string& path, int64_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(TaskFolderName, LocalTimeAndTheIdsLastHexDigits) {
  // The first id ends in twelve hex digits, of which the last eight are kept. Shorter ones such as
  // abc are kept whole, and an id without any hex digit falls back to "task".
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b", "task-20240501-110807-3e4f5a6b"},
      {" abc ", "task-20240501-110807-abc"},
      {"", "task-20240501-110807-task"},
      {"  \t", "task-20240501-110807-task"},
      {"../../x/y", "task-20240501-110807-task"},  // nothing of it can leave the root
      {"new/../cafe", "task-20240501-110807-ecafe"},
  };
  for (const auto& c : cases) EXPECT_EQ(velunorTaskFolderName(kAt, c.id), c.want) << c.id;
}

TEST(TaskFolderName, AFolderThatExistsIsNeverReused) {
  platform::TempDir tmp;
  std::string id = "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b";
  std::string first = tmp.file("task-20240501-110807-3e4f5a6b");
  EXPECT_EQ(makeVelunorTaskDir(tmp.path(), id, kAt).value_or("?"), first);
  EXPECT_EQ(makeVelunorTaskDir(tmp.path(), id, kAt).value_or("?"), first + "-2");
  // A plain file also blocks a name, so the third attempt fails with EEXIST and the next folder
  // gets "-4".
  ASSERT_TRUE(platform::writeFileAtomic(first + "-3", "a file of that name"));
  EXPECT_EQ(makeVelunorTaskDir(tmp.path(), id, kAt).value_or("?"), first + "-4");
  // Only the last level is made, so a missing root is an error straight away and not a reason to
  // try further suffixes.
  EXPECT_FALSE(makeVelunorTaskDir(tmp.file("missing/deeper"), id, kAt).has_value());
}

TEST(TaskRoots, FoundAroundTheWorkingFolder) {
  platform::TempDir tmp;
  // HOME points into the temporary folder, so the default root lies there and the user's real one
  // is not touched.
  platform::ScopedEnv env("HOME", tmp.file("home"));
  std::string tasks = tmp.file("home/Velunor Tasks");
  std::string custom = tmp.file("custom");
  for (const std::string& d : {tasks + "/task-1/sub", custom + "/mine", tmp.file("Proj"), tmp.file("Other/Task-Caps/x")})
    fs::create_directories(d);
  ASSERT_TRUE(writeVelunorTaskManifest(custom + "/mine", "c1"));

  // Each case gives a working folder, then the expected nearest task folder, the root and the list
  // of roots. For task-1/sub/ the slash is cleaned away, the walk stops at task-1, and its parent
  // is the default root, which is therefore listed once. The empty results also rely on no folder
  // above the temporary one counting as a task folder.
  struct Case {
    std::string workingDir;
    std::string nearest;
    std::string root;
    std::vector<std::string> roots;
  } cases[] = {
      {"", "", tasks, {tasks}},
      {tasks + "/task-1/sub/", tasks + "/task-1", tasks, {tasks}},
      {tmp.file("Proj"), "", tmp.file("Proj"), {tasks, tmp.file("Proj")}},
      {custom + "/mine", custom + "/mine", custom, {tasks, custom}},  // a manifest marks it, whatever its name
      {tmp.file("Other/Task-Caps/x"), tmp.file("Other/Task-Caps"), tmp.file("Other"), {tasks, tmp.file("Other")}},
      {tasks, "", tasks, {tasks}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestGeneratedVelunorTaskDir(c.workingDir), c.nearest) << c.workingDir;
    EXPECT_EQ(resolveVelunorTaskRoot(c.workingDir), c.root) << c.workingDir;
    EXPECT_EQ(uniqueTaskRoots(c.workingDir), c.roots) << c.workingDir;
  }
}

TEST(TaskManifest, WrittenIndentedWithoutALineEndAndReadBack) {
  platform::TempDir tmp;
  ASSERT_TRUE(writeVelunorTaskManifest(tmp.path(), "  id-1 "));
  auto text = platform::readFile(tmp.file(".velunor-task.json")).value_or("");
  auto created = readVelunorTaskManifest(tmp.path()).value_or(velunorTaskManifest{}).CreatedAt;
  // Comparing the full text pins the key order, the indentation and the trimmed id. The creation
  // time comes from the clock, so it is taken from the file and checked on its own below.
  EXPECT_EQ(text, "{\n  \"chatId\": \"id-1\",\n  \"taskName\": \"" + base::path::base(tmp.path()) +
                      "\",\n  \"createdAt\": \"" + created + "\",\n  \"workingDir\": \"" + tmp.path() + "\"\n}");
  auto t = base::parseRFC3339(created);
  ASSERT_TRUE(t.has_value()) << created;
  EXPECT_EQ(t->nsec, 0);
  struct stat st {};
  ASSERT_EQ(::stat(tmp.file(".velunor-task.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // One input for each way the reader refuses: text that does not parse, JSON that is not an
  // object, and a field of the wrong type.
  for (const char* bad : {"{", "[]", R"({"chatId": 5})"}) {
    ASSERT_TRUE(platform::writeFileAtomic(tmp.file(".velunor-task.json"), bad));
    EXPECT_FALSE(readVelunorTaskManifest(tmp.path()).has_value()) << bad;
  }
}

// The manifest is replaced whole: a reader at any moment finds the old one or the new one, never a
// part, and a rewrite leaves no temporary file behind.
TEST(TaskManifest, AReaderNeverSeesAPartOfOne) {
  platform::TempDir tmp;
  const std::string path = tmp.file(".velunor-task.json");
  // Ids long enough that a torn write would show.
  auto idOf = [](int n) { return std::to_string(n) + "-" + std::string(20000, 'a' + n % 26); };
  std::atomic<bool> writing = true;
  std::atomic<int> seen = 0;
  // Only the reader thread touches this until join, so it needs no lock. The two atomics above are
  // what both threads use at once.
  std::vector<std::string> faults;
  std::thread reader([&] {
    while (writing) {
      // This first read only shows whether the file exists yet and supplies the excerpt for a
      // message. The manifest judged below comes from a second read and may already be a later
      // one, which is fine.
      auto text = platform::readFile(path);
      if (!text) continue;  // not written yet
      ++seen;
      auto m = readVelunorTaskManifest(tmp.path());
      // The number before the dash says which letter must fill the rest: 27- is followed by b's,
      // since 27 % 26 is 1. A different letter after the dash, or too short an id, means the
      // reader got something other than one whole manifest.
      if (!m || m->ChatID.size() < 20000 || m->ChatID.find_first_not_of('a' + std::stoi(m->ChatID) % 26, m->ChatID.find('-') + 1) != std::string::npos)
        faults.push_back(text->substr(0, 80));
    }
  });
  // Until the reader has looked often enough, however late it starts.
  int n = 0;
  // Writes at least 400 times and then on until the reader has made 50 reads, with a million
  // writes as the limit.
  for (; n < 400 || (seen < 50 && n < 1000000); ++n) ASSERT_TRUE(writeVelunorTaskManifest(tmp.path(), idOf(n)));
  writing = false;
  reader.join();
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " partial reads, the first: " << faults.front();
  EXPECT_GE(seen.load(), 50);
  // The loop counted n up once more after its last write, so the last id written is that of n - 1.
  EXPECT_EQ(readVelunorTaskManifest(tmp.path()).value_or(velunorTaskManifest{}).ChatID, idOf(n - 1));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".velunor-task.json"});
}

// A runner of ours that answers the readiness probe.
class ReadyRunner {
 public:
  ReadyRunner() : server_([](http::ResponseWriter& w, http::Request&) { (void)w.write("{\"version\":\"0.1.0\"}"); }) {
    // Port 0 lets the system pick a free port, which is then passed on through the environment.
    EXPECT_TRUE(server_.listen("127.0.0.1:0").has_value());
    env_.set("TARNIK_HOST", "127.0.0.1:" + std::to_string(server_.port()));
  }

 private:
  // Members are destroyed in reverse order, so the server goes before env_ does.
  platform::ScopedEnv env_;
  http::Server server_;
};

class TaskRoutes : public testing::StoreRouteTest {
 protected:
  std::string tasks = home + "/Velunor Tasks";

  // The caller keeps a ReadyRunner alive, so that the route's wait for the server succeeds.
  std::string createChat() {
    auto w = call("POST", "/api/v1/create-chat");
    EXPECT_EQ(w.code, 200) << w.body;
    return bodyOf(w).value("id", "");
  }
  // A task folder with a manifest that names it, as create-chat makes them.
  std::string madeTask(const std::string& root, const std::string& name, const std::string& chatId = "") {
    std::string dir = root + "/" + name;
    fs::create_directories(dir);
    EXPECT_TRUE(writeVelunorTaskManifest(dir, chatId));
    return dir;
  }
  // Joins status and body into one string, so a single comparison covers both, down to the reply's
  // final line end.
  std::string del(const std::string& path) {
    auto w = call("DELETE", "/api/v1/task-projects", base::json::write(OJson{{"path", path}}));
    return std::to_string(w.code) + " " + w.body;
  }
};

TEST_F(TaskRoutes, EveryNewChatGetsItsOwnFolderAndItBecomesTheWorkingFolder) {
  ReadyRunner runner;
  std::string first = createChat();
  std::string second = createChat();  // within the same second, as a double click makes them
  EXPECT_TRUE(base::uuid::isCanonical(first)) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(14, 1), "7");  // version 7

  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(tasks)) folders.push_back(e.path().string());
  // A directory iterator gives no fixed order.
  std::sort(folders.begin(), folders.end());
  ASSERT_EQ(folders.size(), 2u);
  std::map<std::string, std::string> byChat;
  for (const auto& dir : folders) {
    auto m = readVelunorTaskManifest(dir);
    ASSERT_TRUE(m.has_value()) << dir;
    EXPECT_EQ(m->TaskName, base::path::base(dir));
    EXPECT_EQ(m->WorkingDir, dir);
    // A canonical id has 36 characters, so position 28 starts its last eight. The folder name ends
    // in them only without a "-2" suffix, which holds because the random tails of the two ids
    // differ even within one second.
    EXPECT_TRUE(base::endsWith(dir, m->ChatID.substr(28))) << dir;
    byChat[m->ChatID] = dir;
  }
  ASSERT_EQ(byChat.size(), 2u);
  EXPECT_EQ(settings().WorkingDir, byChat[second]);
  EXPECT_EQ(ui.WorkingDir, byChat[second]);
  EXPECT_FALSE(st->Chat(first).has_value());  // nothing stored before the first message

  // The list shows both, the working one as current.
  auto list = bodyOf(call("GET", "/api/v1/task-projects"));
  EXPECT_EQ(list["root"], tasks);
  ASSERT_EQ(list["projects"].size(), 2u);
  for (const auto& p : list["projects"]) {
    EXPECT_EQ(p["current"], p["path"] == byChat[second]) << p.dump();
    // No chat is stored yet, so there is no title to show and the manifest's task name, equal to
    // the folder's, is used.
    EXPECT_EQ(p["name"], base::path::base(p["path"].get<std::string>()));
  }
}

TEST_F(TaskRoutes, AChosenWorkingFolderHoldsTheNewTaskFolders) {
  ReadyRunner runner;
  std::string chosen = tmp.file("projects");
  fs::create_directories(chosen);
  auto s = settings();
  s.WorkingDir = chosen;
  saveSettings(s);
  createChat();
  std::string made = settings().WorkingDir;
  EXPECT_EQ(base::path::dir(made), chosen);
  createChat();
  EXPECT_EQ(base::path::dir(settings().WorkingDir), chosen);  // a sibling of the current one

  // Without a settings row to save to the folder may be made, but the working folder stays.
  auto broken = brokenStore();
  auto onBroken = serverOn(*broken);
  // Gives the second server a real folder to keep; with an empty one the comparison below would
  // show little.
  onBroken->WorkingDir = ui.WorkingDir;
  std::string before = onBroken->WorkingDir;
  // The request still succeeds, because preparing the folder is best effort and the id does not
  // depend on it.
  EXPECT_EQ(callOn(*onBroken, "POST", "/api/v1/create-chat").code, 200);
  EXPECT_EQ(onBroken->WorkingDir, before);
}

TEST_F(TaskRoutes, ListNamesProjectsAfterTheirChatsNewestFirst) {
  // The root has not been made at this point. A folder that cannot be listed counts as empty and
  // is not an error.
  EXPECT_EQ(call("GET", "/api/v1/task-projects").body,
            base::json::write(OJson{{"root", tasks}, {"projects", OJson::array()}}) + "\n");

  std::string trip = madeTask(tasks, "task-20240101-000000-aaaaaaaa", "chat-trip");
  std::string bare = madeTask(tasks, "task-20240102-000000-bbbbbbbb", "chat-unknown");
  std::string caps = tasks + "/Task-Caps";
  fs::create_directories(caps);
  fs::create_directories(tasks + "/notes");                   // not a task folder
  fs::create_directory_symlink(trip, tasks + "/task-link");   // links are not listed
  // Set after the folders are filled, since adding an entry renews a folder's time. The times run
  // against the names: the oldest name gets the newest time, so an order by name would fail the
  // test.
  setMtime(trip, 1700000300);
  setMtime(bare, 1700000100);
  setMtime(caps, 1700000200);
  ASSERT_TRUE(st->SetChat(store::Chat{.ID = "chat-trip", .Messages = std::vector<store::Message>{}, .Title = " Trip "}));
  auto s = settings();
  // The folder "deep" is never made. The search goes by the path, finds no manifest there and
  // stops at Task-Caps because of its name.
  s.WorkingDir = caps + "/deep";
  saveSettings(s);

  auto list = bodyOf(call("GET", "/api/v1/task-projects"));
  EXPECT_EQ(list["root"], tasks);
  std::vector<std::string> got;
  for (const auto& p : list["projects"])
    got.push_back(p["name"].get<std::string>() + (p["current"].get<bool>() ? " *" : "") + " " +
                  p.value("chatId", "-") + " " + p["updatedAt"].get<std::string>().substr(0, 10));
  // Trip takes its name from the stored title, trimmed. Task-Caps has no manifest and so no chat
  // id, and the last one's chat is not stored, so its task name is used.
  EXPECT_EQ(got, (std::vector<std::string>{"Trip chat-trip 2023-11-14", "Task-Caps * - 2023-11-14",
                                           "task-20240102-000000-bbbbbbbb chat-unknown 2023-11-14"}));
}

TEST_F(TaskRoutes, DeleteTakesOnlyTaskFoldersMadeDirectlyInARoot) {
  std::string keep = madeTask(tasks, "task-20240101-000000-aaaaaaaa");
  std::string caps = tasks + "/Task-NoManifest";
  fs::create_directories(caps);
  std::string copied = tasks + "/task-copied";
  fs::create_directories(copied);
  fs::copy_file(keep + "/.velunor-task.json", copied + "/.velunor-task.json");  // names another folder
  // This one and the nested one below carry matching manifests, so they pass the first check and
  // are refused only because their parent is not a root.
  std::string elsewhere = madeTask(tmp.file("elsewhere"), "task-x");
  std::string nested = madeTask(keep, "task-inner");
  fs::create_directory_symlink(elsewhere, tasks + "/task-link");

  const std::string only = "500 {\"error\":\"only Velunor task folders can be removed\"}\n";
  const std::string outside = "500 {\"error\":\"task folder is outside the Velunor task roots\"}\n";
  // The root and Task-NoManifest fail for want of a manifest, the copied one because its manifest
  // names another folder. The link and the missing path fail earlier, at the look at the entry
  // itself.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"  ", "500 {\"error\":\"task path is required\"}\n"},
      {tasks, only},
      {caps, only},
      {copied, only},
      {tasks + "/task-link", only},
      {tasks + "/task-missing", only},
      {elsewhere, outside},
      {nested, outside},
  };
  for (const auto& c : cases) EXPECT_EQ(del(c.path), c.want) << c.path;
  // symlink_status looks at the link itself, so this shows that the link is still there and not
  // just its target.
  for (const auto& d : {keep, caps, copied, elsewhere, nested, tasks + "/task-link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(d))) << d;
  EXPECT_TRUE(fs::exists(elsewhere + "/.velunor-task.json"));

  auto bad = call("DELETE", "/api/v1/task-projects", "{");
  // Only the start is compared, as the rest is the parser's own wording.
  EXPECT_TRUE(bad.body.starts_with("{\"error\":\"failed to decode task delete request: ")) << bad.body;
}

TEST_F(TaskRoutes, DeletingTheCurrentTaskFolderMovesTheWorkingFolderBackToItsRoot) {
  std::string other = madeTask(tasks, "task-20240101-000000-aaaaaaaa");
  std::string current = madeTask(tasks, "task-20240102-000000-bbbbbbbb");
  auto s = settings();
  // The working folder lies below the task folder, so deleting has to recognise more than an exact
  // match.
  s.WorkingDir = current + "/src";
  saveSettings(s);

  // The trailing slash is cleaned away, so the reply names the folder without it. Deleting a task
  // that is not current leaves the working folder alone.
  EXPECT_EQ(del(other + "/"), "200 " + base::json::write(OJson{{"ok", true}, {"deleted", other}}) + "\n");
  EXPECT_EQ(settings().WorkingDir, current + "/src");

  EXPECT_EQ(del(current), "200 " + base::json::write(OJson{{"ok", true}, {"deleted", current}}) + "\n");
  EXPECT_FALSE(fs::exists(current));
  // Both the stored setting and the server's copy must move to the root, as later chats start from
  // the first and requests read the second.
  EXPECT_EQ(settings().WorkingDir, tasks);
  EXPECT_EQ(ui.WorkingDir, tasks);
}

}  // namespace
}  // namespace velunor::ui

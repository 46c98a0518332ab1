/*
 * Builds chat requests from stored chats and checks what would be sent: message order, tool
 * exchanges, attachments, tool definitions and system texts. The fixture's helpers read the
 * settings afresh from the store-backed UI, so a test changes a setting or the working folder and
 * then converts again to see the effect. One test sends its request to a real runner process and
 * reads back what arrived. The last part generates long random histories and requires that a
 * request built from the newest messages, loading older pages on demand, is identical to the one
 * built from the whole chat.
 */
#include "app/ui/chat/request_assembly.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/text_browser.hpp"
#include "app/ui/chat/automation_messages.hpp"
#include "app/ui/chat/chats.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/chat/goal_mode.hpp"
#include "app/ui/chat/history_reader.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

store::Message message(std::string role, std::string content) {
  store::Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

// Arguments stay raw text, so a test can store what is no JSON object, such as "" or "[1]", and
// see how the conversion deals with it.
store::ToolCall storedCall(std::string id, std::string name, std::string args) {
  store::ToolCall c;
  c.Type = "function";
  c.ID = std::move(id);
  c.Function.Name = std::move(name);
  c.Function.Arguments = std::move(args);
  return c;
}

// The id and the name may both be empty, which is the form the generated histories further down
// use for results.
store::Message toolMessage(std::string id, std::string name, std::string content) {
  auto m = message("tool", std::move(content));
  m.ToolName = std::move(name);
  m.ToolCallID = std::move(id);
  return m;
}

store::Message withFiles(store::Message m, std::vector<store::File> files) {
  m.Attachments = std::move(files);
  return m;
}

// Messages is set even when the list is empty, so tests dereference it without asking first.
store::Chat chatOf(std::vector<store::Message> msgs) {
  store::Chat c;
  c.ID = "chat-1";
  c.Messages = std::move(msgs);
  return c;
}

// Each conversion here goes through ui, so a changed ui.WorkingDir counts from the next call on.
// The store, the settings helpers, the log and the temporary folder come from the base class.
class RequestAssembly : public testing::StoreRouteTest {
 protected:
  // The base set-up runs first, and the folder exists on disk before ui points at it. ASSERT stops
  // the set-up if it can't be made, since the attachment tests would then fail for the wrong
  // reason.
  void SetUp() override {
    StoreRouteTest::SetUp();
    ASSERT_TRUE(platform::makeDirs(work));
    ui.WorkingDir = work;
  }
  // What a request starting now reads.
  ChatRequestSettings requestSettings() {
    // A failed read is recorded as a test failure, and the caller then goes on with default
    // settings rather than dereferencing an error.
    auto got = readChatRequestSettings(ui);
    EXPECT_TRUE(got.has_value());
    return got.value_or(ChatRequestSettings{});
  }
  // The request is built in background mode with no tools. System messages are dropped from the
  // result, so index 0 is the first message of the chat itself, whatever instructions the settings
  // add in front. The cache is handed on as given; with null, nothing is remembered from one call
  // to the next.
  std::vector<api::Message> history(const store::Chat& chat, AttachmentCache* cache = nullptr) {
    auto req = buildChatRequest(requestSettings(), ui.log(), chat, "llama3", OJson(), "background", nullptr, OJson::array(), cache);
    EXPECT_TRUE(req.has_value());
    std::vector<api::Message> out;
    for (auto& m : req->messages)
      if (m.role != "system") out.push_back(m);
    return out;
  }
  // Converts one message alone, without the rest of the request, so rules that depend on
  // neighbouring messages play no part here.
  api::Message converted(const store::Message& m) {
    return chatMessageToAPIMessage(requestSettings().WorkingDir, ui.log(), m).first;
  }

  // These initialisers use tmp, which works because the base class is constructed before the
  // members. SetUp creates only work; uploads comes into being when an attachment is first saved.
  std::string work = tmp.file("work");
  std::string uploads = tmp.file("work") + "/.velunor/uploads";
};

TEST_F(RequestAssembly, MessagesAndToolExchanges) {
  auto assistant = message("assistant", "");
  // One call has an object, one has empty text and one has a JSON array for arguments. Only the
  // first survives, and each of the other two leaves a line in the log.
  assistant.ToolCalls = {storedCall("call_a", "read_file", R"({"path":"a.txt","lines":2})"),
                         storedCall("call_b", "web_search", ""), storedCall("call_c", "list_dir", "[1]")};
  // Five messages go in and four come out: the user's, the assistant's with one call left, the
  // tool result and the one with the unknown role, which is passed on unchanged.
  auto chat = chatOf({message("user", "read it"), message("assistant", ""), assistant,
                      toolMessage("call_a", "read_file", ""), message("weird", "x")});
  auto h = history(chat);
  ASSERT_EQ(h.size(), 4u);  // the all-empty assistant message is left out
  EXPECT_EQ(h[1].role, "assistant");
  ASSERT_EQ(h[1].toolCalls.size(), 1u);  // calls whose arguments are no object are left out
  EXPECT_EQ(h[1].toolCalls[0].id, "call_a");
  EXPECT_EQ(h[1].toolCalls[0].function.name, "read_file");
  // The arguments are compared as text, so the order of the keys has to survive parsing and
  // writing.
  EXPECT_EQ(h[1].toolCalls[0].function.arguments.String(), R"({"path":"a.txt","lines":2})");
  // The empty result of a call in the request is still sent, with its id.
  EXPECT_EQ(h[2].role, "tool");
  EXPECT_EQ(h[2].toolCallID, "call_a");
  EXPECT_EQ(h[2].toolName, "read_file");
  EXPECT_EQ(h[3].role, "weird");
  // Two lines for "" and "[1]"; the next check shows that a line names the function whose call was
  // dropped.
  EXPECT_EQ(logLinesWith("failed to parse tool call arguments").size(), 2u);
  EXPECT_EQ(logLinesWith("function_name=web_search").size(), 1u);

  // Without ids, an empty result that follows the calls is kept; one that answers nothing is not.
  auto a2 = message("assistant", "");
  a2.ToolCalls = {storedCall("", "read_file", "{}")};
  // Of six messages, four stay: "go", the call, its empty result and "again". The second empty
  // result comes after a user message, so no call is waiting for it, and the id "stale" belongs to
  // no call.
  auto noIDs = history(chatOf({message("user", "go"), a2, toolMessage("", "read_file", ""), message("user", "again"),
                               toolMessage("", "read_file", ""), toolMessage("stale", "x", "")}));
  ASSERT_EQ(noIDs.size(), 4u);
  EXPECT_EQ(noIDs[2].role, "tool");
  EXPECT_EQ(noIDs[3].content, "again");
}

TEST_F(RequestAssembly, ToolMessagesCarryTheResultTheSummaryLeavesOut) {
  const std::string mails = R"({"messages":[{"from":"Ann <ann@example.com>","subject":"Numbers"}]})";
  // The JSON around the filler takes 11 bytes, so the result is 11 bytes over the limit although
  // the filler alone would just fit.
  const std::string big = R"({"data":")" + std::string(kToolResultForModelBytes, 'x') + R"("})";
  // The summary is the message's content, the result is what ToolResult holds, and sent is the
  // exact text expected for the model.
  struct Case {
    std::string summary, result, sent;
  } cases[] = {
      // A count says nothing of the mails: the model gets them too.
      {"Read 1 email message(s) from smtp-mail INBOX.", mails,
       "Read 1 email message(s) from smtp-mail INBOX.\n\nResult:\n" + mails},
      // The stored form's escapes are undone for the model.
      {"Found 1.", R"({"from":"Ann \u003cann@example.com\u003e"})", "Found 1.\n\nResult:\n{\"from\":\"Ann <ann@example.com>\"}"},
      // A summary that is the result's text, or holds it, is sent alone.
      {"hello\n", R"({"content":"hello\n","path":"a.txt"})", "hello\n"},
      {"page text", R"("page text")", "page text"},
      {mails, mails, mails},
      {"Error: refused", "", "Error: refused"},
      {"Done.", "null", "Done."},
  };
  for (const auto& c : cases) {
    auto m = toolMessage("call_a", "read_email_inbox", c.summary);
    // An empty result leaves ToolResult unset, which keeps "no result" apart from the case that
    // stores the JSON text null. Both send the summary alone.
    if (!c.result.empty()) m.ToolResult = c.result;
    EXPECT_EQ(converted(m).content, c.sent) << c.summary;
  }
  // A long result is cut, and says so.
  auto m = toolMessage("call_a", "read_csv", "Read 900 row(s) from a.csv.");
  m.ToolResult = big;
  auto sent = converted(m).content;
  // The allowance of 200 bytes covers what is added around the cut result: the summary, the
  // "Result:" heading and the closing note.
  EXPECT_LT(sent.size(), kToolResultForModelBytes + 200);
  // The note gives the limit and then the full size of the stored result, so the model can tell
  // how much it did not get.
  EXPECT_TRUE(base::endsWith(sent, "[result cut at " + std::to_string(kToolResultForModelBytes) + " of " +
                                       std::to_string(big.size()) + " bytes]"))
      << sent.substr(sent.size() - 80);
}

TEST_F(RequestAssembly, AttachmentsAreInlinedNotedAndSaved) {
  const std::string atLimit(7200, 'a');  // 1800 estimated tokens
  // One byte past the limit changes the treatment: this text is not inlined but only named, with
  // the path of its saved copy.
  const std::string overLimit(7201, 'b');
  // The names cover an extension in capitals, a folder with slashes, a Windows path with
  // backslashes and a blank name. The last file has a name but no bytes.
  auto user = withFiles(message("user", ""), {{"PHOTO.JPEG", "\xFF\xD8jpeg"},
                                              {"docs/small.txt", atLimit},
                                              {"C:\\Users\\me\\big.txt", overLimit},
                                              {"   ", "ignored"},
                                              {"empty.txt", ""}});
  auto m = converted(user);
  // The image is recognised by its name despite the capitals, and its bytes go into images
  // unchanged rather than into the text.
  ASSERT_EQ(m.images.size(), 1u);
  EXPECT_EQ(m.images[0], "\xFF\xD8jpeg");
  // Inlined texts come first, in attachment order, and the notes follow in the same order. Each
  // saved file gets its path, and an image or a large text gets a second note on how to use it.
  // The file with the blank name and the empty one are inlined but get no path, because no copy of
  // them is saved.
  const std::string expected =
      "\n--- File: docs/small.txt ---\n" + atLimit + "\n--- End of docs/small.txt ---"
      "\n--- File: " + std::string(3, ' ') + " ---\nignored\n--- End of " + std::string(3, ' ') + " ---" +
      "\n--- File: empty.txt ---\n\n--- End of empty.txt ---"
      "\n\nAttached files available for this request:\n- PHOTO.JPEG is also available as a local file at " +
      uploads + "/PHOTO.JPEG.\n- Image attachment available: PHOTO.JPEG. Use it as a visual reference or as a source "
                "asset in generated work.\n- docs/small.txt is also available as a local file at " +
      uploads + "/small.txt.\n- C:\\Users\\me\\big.txt is also available as a local file at " + uploads +
      "/big.txt.\n- Large text attachment available locally: C:\\Users\\me\\big.txt. Use the file tools to read only "
      "the relevant sections instead of loading the full document into chat context.";
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of over 7200 bytes; the
  // message shows the end, where the notes stand.
  EXPECT_TRUE(m.content == expected) << m.content.substr(7200);
  // The saved copy has to be complete, since for a large text it is the only way to reach the
  // content.
  EXPECT_EQ(platform::readFile(uploads + "/big.txt").value_or(""), overLimit);
  EXPECT_FALSE(platform::fileExists(uploads + "/empty.txt"));
}

TEST_F(RequestAssembly, AttachmentNamesAndFolders) {
  // Unsafe names are reduced to a safe base name; nothing remains of "..".
  auto m = converted(withFiles(message("user", "x"), {{"../../etc/cron:d\x01.txt", "t"}, {"..", "t"}, {"a/..", "t"}}));
  // The folders are stripped first, leaving "cron:d\x01.txt"; then the colon and the control byte
  // go, which gives "crond.txt" inside the uploads folder.
  EXPECT_NE(m.content.find("is also available as a local file at " + uploads + "/crond.txt."), std::string::npos) << m.content;
  // Splitting gives one piece more than there are matches, so 2 pieces mean one saved file. The
  // names ".." and "a/.." leave nothing to save under.
  EXPECT_EQ(base::split(m.content, "is also available").size(), 2u);

  // Two attachments of one base name share the path; the second one's bytes stay.
  auto same = converted(withFiles(message("user", ""), {{"a/notes.txt", "first"}, {"b\\notes.txt", "second"}}));
  // Three pieces mean the path is named twice, once per attachment. Both kinds of slash are taken
  // as folder separators.
  EXPECT_EQ(base::split(same.content, uploads + "/notes.txt.").size(), 3u);
  EXPECT_EQ(platform::readFile(uploads + "/notes.txt").value_or(""), "second");

  // A link planted where the uploads folder goes is never followed.
  platform::TempDir other;
  const std::string planted = tmp.file("planted");
  // The .velunor folder is a real one and only uploads inside it is the link, so the refusal must
  // come from looking at uploads itself.
  ASSERT_TRUE(platform::makeDirs(planted + "/.velunor"));
  ASSERT_EQ(::symlink(other.path().c_str(), (planted + "/.velunor/uploads").c_str()), 0);
  // The next conversion reads the settings again and so takes this as its working folder.
  ui.WorkingDir = planted;
  auto refused = converted(withFiles(message("user", "x"), {{"evil.txt", "data"}}));
  EXPECT_EQ(refused.content.find("local file"), std::string::npos);
  EXPECT_NE(refused.content.find("--- File: evil.txt ---\ndata\n"), std::string::npos);  // the text still comes through
  // Nothing may have been written at the link's target either, which a check of the message text
  // alone would not show.
  EXPECT_FALSE(platform::fileExists(other.file("evil.txt")));
  EXPECT_EQ(logLinesWith("is not a real folder").size(), 1u);

  // Without a working directory, the home folder's "Velunor Attachments".
  ui.WorkingDir = "  ";
  auto home = converted(withFiles(message("user", "x"), {{"h.txt", "home"}}));
  // The local variable home is the converted message and hides the fixture's member of that name,
  // so the folder is reached through this->home.
  EXPECT_NE(home.content.find(" at " + this->home + "/Velunor Attachments/h.txt."), std::string::npos);
}

TEST_F(RequestAssembly, EachAttachmentIsHandledOncePerRequest) {
  auto chat = chatOf({withFiles(message("user", "see"), {{"plan.txt", "the plan"}})});
  // Both builds get this one cache. With separate caches the second build would convert the
  // attachment against the moved folder and write a new copy there.
  AttachmentCache cache;
  auto first = history(chat, &cache);
  // The user edits the saved copy and the working folder moves; the next pass keeps the first path
  // and leaves the file alone.
  ASSERT_TRUE(platform::writeFileAtomic(uploads + "/plan.txt", "edited by a tool"));
  const std::string moved = tmp.file("moved");
  ASSERT_TRUE(platform::makeDirs(moved));
  ui.WorkingDir = moved;
  auto second = history(chat, &cache);
  // The texts can be equal only if the second build took the path from the cache, because the
  // settings now name another folder.
  EXPECT_EQ(first[0].content, second[0].content);
  EXPECT_NE(second[0].content.find(uploads + "/plan.txt."), std::string::npos);
  EXPECT_EQ(platform::readFile(uploads + "/plan.txt").value_or(""), "edited by a tool");
  EXPECT_FALSE(platform::fileExists(moved + "/.velunor/uploads/plan.txt"));
}

TEST(RequestPieces, ThinkValues) {
  // Null, false, "", "none" and a number all give no value. True gives a boolean and a level such
  // as "low" stays text, so the two accessors below ask for different kinds of value.
  EXPECT_FALSE(thinkValueForRequest(OJson()).has_value());
  EXPECT_TRUE(thinkValueForRequest(OJson(true))->Bool());
  EXPECT_FALSE(thinkValueForRequest(OJson(false)).has_value());
  EXPECT_FALSE(thinkValueForRequest(OJson("")).has_value());
  EXPECT_FALSE(thinkValueForRequest(OJson("none")).has_value());
  EXPECT_EQ(thinkValueForRequest(OJson("low"))->String(), "low");
  EXPECT_EQ(thinkValueForRequest(OJson("max"))->String(), "max");
  EXPECT_FALSE(thinkValueForRequest(OJson(3)).has_value());
}

TEST(RequestPieces, ToolSchemasAreFlattened) {
  // The input mixes what is kept with what is dropped. A property keeps its type and a description
  // that is a string; enum lists, nested properties and their required lists go. The type list of
  // "kinds" becomes "string" and its numeric description is left out. "bad" is no map and
  // disappears, while the 3 in required becomes "" and keeps its place.
  auto tool = convertToTarnikTool(OJson::parse(R"({
    "name": "edit", "description": "Edits.",
    "schema": {"type": "object", "properties": {
      "path": {"type": "string", "description": "Where."},
      "mode": {"type": "string", "enum": ["a", "b"]},
      "opts": {"type": "object", "properties": {"x": {"type": "number"}}, "required": ["x"]},
      "kinds": {"type": ["string", "null"], "description": 5},
      "bad": "not a map"},
      "required": ["path", 3]}})"));
  EXPECT_EQ(tool.type, "function");
  // Comparing the written text also fixes the order of the keys: type, required, properties.
  EXPECT_EQ(base::json::write(tool.toJson()),
            R"({"type":"function","function":{"name":"edit","description":"Edits.","parameters":{"type":"object",)"
            R"("required":["path",""],"properties":{"path":{"type":"string","description":"Where."},)"
            R"("mode":{"type":"string"},"opts":{"type":"object"},"kinds":{"type":"string"}}}}})");
  // Wrong kinds of value do not fail the conversion. A numeric name becomes empty, and a schema
  // that is a string becomes an object type with an empty property list, so properties can still
  // be dereferenced.
  auto bare = convertToTarnikTool(OJson::parse(R"({"name": 7, "schema": "x"})"));
  EXPECT_EQ(bare.function.name, "");
  EXPECT_EQ(bare.function.parameters.type, "object");
  EXPECT_EQ(bare.function.parameters.properties->Len(), 0u);
}

// Every catalogue tool as a request offers it, listed once: the definition and the count the maps
// form gives, in group order; the parameters made once for the process, the description the
// request's own.
TEST(OfferedToolsList, EveryCatalogueToolAsTheMapsGiveItWithItsRequestsDescription) {
  // The caller owns the registry, because the test asks it again for its names and maps after the
  // offers are made. The folder reaches the tools through the policy and shows up in the
  // description of read_file.
  auto offeredIn = [](const std::string& dir, tools::Registry& r) {
    tools::ToolSupplies s;
    s.Policy.WorkingDir = dir;
    tools::registerAllTools(r, s);
    return OfferedTools::fromRegistry(r);
  };
  tools::Registry first, second;
  auto a = offeredIn("/tmp/first-folder", first);
  auto maps = OfferedTools::fromAvailable(first.AvailableTools());
  // The sizes are asserted before the loop, which uses one index for both lists. That also
  // requires the two ways of listing the tools to agree on their order.
  ASSERT_EQ(a.offers().size(), first.ToolNames().size());
  ASSERT_EQ(a.offers().size(), maps.offers().size());
  for (size_t i = 0; i < a.offers().size(); ++i) {
    const auto& o = a.offers()[i];
    SCOPED_TRACE(o.Name);
    EXPECT_EQ(o.definition().String(), maps.offers()[i].definition().String());
    // An offer carries its token count ready-made; it must equal the estimate made from the full
    // definition.
    EXPECT_EQ(o.Tokens, estimatedToolTokens(o.definition()));
    EXPECT_EQ(o.Tokens, maps.offers()[i].Tokens);
    if (i > 0) {
      // Groups may repeat but never go down from one offer to the next, so the tools of a group
      // stand together.
      EXPECT_LE(a.offers()[i - 1].Group, o.Group);
    }
  }
  EXPECT_EQ(a.names().size(), a.offers().size());
  // The argument picks offers by their index, and the result holds objects with nothing but a
  // name.
  EXPECT_EQ(a.names({0, 1}), OJson::parse(R"([{"name":")" + a.offers()[0].Name + R"("},{"name":")" +
                                     a.offers()[1].Name + R"("}])"));

  // Descriptions that JSON writes longer than they are, or leaves out.
  class describedTool final : public tools::Tool {
   public:
    describedTool(std::string n, std::string d) : n_(std::move(n)), d_(std::move(d)) {}
    std::string Name() const override { return n_; }
    std::string Description() const override { return d_; }
    // The quotes, the ampersand and the angle brackets can take more room in JSON than in the
    // source text, so the parameters test the count as well as the description does.
    tools::OJson Schema() const override { return tools::objectSchema({{"q", "string", "a \"q\" & <more>"}}); }
    base::Result<tools::ToolResult> Execute(const base::Context&, const tools::OJson&) override { return tools::ToolResult{}; }

   private:
    std::string n_, d_;
  };
  tools::Registry odd;
  // Four descriptions: an empty one, one with quotes, a backslash and control characters, one that
  // is not valid UTF-8, and one with a line separator, an accent and an emoji. A count taken from
  // the raw length would be off for such texts. Each name ends in the number of tools registered
  // so far, "t<0" to "t<3", so none replaces another.
  for (std::string d : {std::string(), std::string("<b> & \"q\" \\ \n\t\x01"), std::string("bad \xff\xfe byte"),
                        std::string("line\u2028sep \u00e9\U0001F600")})
    odd.Register(std::make_shared<describedTool>("t<" + std::to_string(odd.ToolNames().size()), d));
  auto oddOffers = OfferedTools::fromRegistry(odd);
  ASSERT_EQ(oddOffers.offers().size(), 4u);
  for (const auto& o : oddOffers.offers()) EXPECT_EQ(o.Tokens, estimatedToolTokens(o.definition())) << o.definition().String();

  auto b = offeredIn("/tmp/the-second-folder", second);
  // If the tool is missing, an empty offer comes back, and the searches in its description below
  // then fail.
  auto readFile = [](const OfferedTools& t) {
    for (const auto& o : t.offers())
      if (o.Name == "read_file") return o;
    return OfferedTools::Offer{};
  };
  auto ra = readFile(a), rb = readFile(b);
  EXPECT_NE(ra.Description.find("/tmp/first-folder"), std::string::npos);
  EXPECT_NE(rb.Description.find("/tmp/the-second-folder"), std::string::npos);
  // One conversion of the schema for every request.
  EXPECT_EQ(rb.Parameters, ra.Parameters);
  EXPECT_EQ(rb.Tokens, estimatedToolTokens(rb.definition()));
  // The second folder's path has 22 bytes and the first 17, so the count has to follow each
  // request's own description even though the parameters are the same.
  EXPECT_GT(rb.Tokens, ra.Tokens);
}

// One request's tool list serves every pass; the texts that name its tools still follow the
// automation mode and the local access they are asked with.
TEST_F(RequestAssembly, TheToolTextsOfAReusedListFollowTheirInputs) {
  tools::Registry r;
  tools::registerAllTools(r, {});
  // This list is const and goes into each build below, so what differs between the results can
  // only come from the settings and the mode.
  const auto offered = OfferedTools::fromRegistry(r);
  auto chat = chatOf({message("user", "hi")});
  // Returns the starts of the first two messages. Forty characters are enough for the longest text
  // looked for, the background line with 36.
  auto first = [&](const ChatRequestSettings& s, const char* mode) {
    auto req = buildChatRequest(s, ui.log(), chat, "llama3", OJson(), mode, nullptr, offered, nullptr);
    EXPECT_TRUE(req.has_value());
    std::vector<std::string> out;
    for (size_t i = 0; i < 2 && req && i < req->messages.size(); ++i) out.push_back(req->messages[i].content.substr(0, 40));
    return out;
  };
  auto plain = requestSettings();
  auto local = plain;
  // Access is set on a copy of the settings and not saved, so both variants can be used in turn
  // without touching the store.
  local.Access = {.WorkMode = "workspace", .AccessMode = "full", .WorkingDir = work};
  // The second round asks the same questions after the other inputs have been used. A text
  // remembered from an earlier mode or access would show up here.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(first(plain, "background")[0].starts_with("Velunor automation mode: background."));
    EXPECT_TRUE(first(plain, "full")[0].starts_with("Velunor automation mode: full."));
    EXPECT_FALSE(first(plain, "full")[1].starts_with("Velunor local work mode is enabled"));
    EXPECT_TRUE(first(local, "full")[1].starts_with("Velunor local work mode is enabled"));
  }
}

TEST_F(RequestAssembly, SystemMessagesInTheirOrder) {
  // Much of what can add a system message is turned on, so that the order of the messages is
  // tested with them side by side.
  ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
    c.LearningModeEnabled = true;
    c.LearningProfile = "Likes tables.";
    c.TeacherModeEnabled = true;
    c.VardoModeEnabled = true;
    c.BusinessProfileEnabled = true;
    c.BusinessProfile.Name = "Acme";
    c.EnabledPlugins = {"slack"};
    return {};
  }));
  auto s = settings();
  s.LocalWorkMode = "workspace";
  s.MemPalaceEnabled = true;
  // Turning this off adds a message that says so; with it on, further down, that message is gone.
  s.MCPEnabled = false;
  saveSettings(s);
  auto chat = chatOf({message("user", "/use slack\nhello")});
  auto req = buildChatRequest(requestSettings(), ui.log(), chat, "llama3", OJson(true), "full", nullptr, OJson::array(), nullptr);
  ASSERT_TRUE(req.has_value());
  // The order of this list is the order required in the request. Its 14 entries plus the user's
  // message make 15 messages.
  const std::vector<std::string> prefixes = {
      "Velunor automation mode: full.",
      "Velunor local work mode is enabled for this chat.",
      "Velunor learning mode is enabled for this user.",
      "Velunor Teacher Mode is enabled.",
      "Conversation memory is active for this chat.",
      "Always-on Velunor built-in specialist tool domains",
      "Goal Mode is enabled for this task.",
      "Task completion gate:",
      "Business profile mode is enabled",
      "Velunor dev host LAN sharing is currently disabled.",
      "Enabled Velunor plugin library: slack.",
      "The user explicitly selected these plugins for this task with /use directives: slack.",
      "Velunor MemPalace memory is enabled for this chat.",
      "Velunor MCP integrations are disabled for this user.",
  };
  // Collects the start of each message, so a wrong count shows which one is missing or extra.
  std::string got;
  for (const auto& m : req->messages) got += m.content.substr(0, 50) + "\n";
  ASSERT_EQ(req->messages.size(), prefixes.size() + 1) << got;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_EQ(req->messages[i].role, "system");
    // The text is looked for anywhere in the message, so some words may stand before it.
    EXPECT_TRUE(base::contains(req->messages[i].content, prefixes[i])) << i << ": " << req->messages[i].content.substr(0, 80);
  }
  // The "/use" line selects the plugin but is not taken out of what the user wrote.
  EXPECT_EQ(req->messages.back().content, "/use slack\nhello");
  EXPECT_TRUE(req->think->Bool());
  EXPECT_EQ(req->stream, true);
  EXPECT_TRUE(req->tools.empty());

  s.MCPEnabled = true;
  saveSettings(s);
  req = buildChatRequest(requestSettings(), ui.log(), chat, "llama3", OJson("none"), "background", nullptr, OJson::array(), nullptr);
  // The user's message is last, so size() - 2 is the last system message. It is now the memory
  // text, as the integrations message no longer follows it.
  EXPECT_TRUE(base::startsWith(req->messages[req->messages.size() - 2].content, "Velunor MemPalace memory"));
  EXPECT_FALSE(req->think.has_value());
}

// The whole request as the runner receives it.
TEST_F(RequestAssembly, ReachesTheRunnerWhole) {
  platform::TempDir dir;
  // The runner gets this path through its environment and writes the requests it receives there,
  // one JSON object per line.
  const std::string capture = dir.file("capture.jsonl");
  auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor", {"VELUNOR_MODELS=" + dir.file("models"),
                                                                      "VELUNOR_RUNNER_CAPTURE=" + capture});
  // The client below takes its address from the running process, so nothing further can work if
  // the start failed.
  ASSERT_TRUE(rp) << rp.error().message();
  api::Client client{envconfig::URL{"http", (*rp)->address(), "", ""}, nullptr};
  auto s = settings();
  s.ContextLength = 32768;  // room for the whole exchange
  saveSettings(s);

  auto assistant = message("assistant", "Reading both.");
  assistant.ToolCalls = {storedCall("call_1", "read_file", R"({"path":"a.txt"})"),
                         storedCall("call_2", "read_file", R"({"path":"b.txt"})")};
  // The two files have the sizes on either side of the inlining limit, so one must arrive as text
  // and the other only as a note. The second tool result is empty and must still arrive.
  auto chat = chatOf({withFiles(message("user", "Compare these"), {{"fit.txt", std::string(7200, 'f')},
                                                                   {"over.txt", std::string(7201, 'o')}}),
                      assistant, toolMessage("call_1", "read_file", "A"), toolMessage("call_2", "read_file", "")});
  OJson tools = OJson::parse(R"([{"name":"read_file","description":"Reads a file.",
      "schema":{"type":"object","properties":{"path":{"type":"string","description":"The file."}},"required":["path"]}}])");
  auto req = buildChatRequest(requestSettings(), ui.log(), chat, "velunor/echo", OJson("high"), "background", nullptr, tools, nullptr);
  ASSERT_TRUE(req.has_value());
  (void)client.Chat(base::Context::background(), *req, [](const api::ChatResponse&) -> base::Result<> { return {}; });

  // The reply to Chat is ignored. The file is read after the call has returned, when the request
  // has been received.
  auto text = platform::readFile(capture);
  ASSERT_TRUE(text.has_value());
  auto line = base::json::parseOrdered(base::split(base::trim(*text), "\n").front());
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ((*line)["path"], "/api/chat");
  // The body is stored as a string within the captured object, so it needs parsing a second time.
  auto body = base::json::parseOrdered((*line)["body"].get<std::string>());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["model"], "velunor/echo");
  EXPECT_EQ((*body)["think"], "high");
  EXPECT_EQ((*body)["stream"], true);
  EXPECT_EQ(base::json::write((*body)["tools"]),
            R"([{"type":"function","function":{"name":"read_file","description":"Reads a file.","parameters":)"
            R"({"type":"object","required":["path"],"properties":{"path":{"type":"string","description":"The file."}}}}}])");
  const auto& msgs = (*body)["messages"];
  size_t firstNonSystem = 0;
  while (firstNonSystem < msgs.size() && msgs[firstNonSystem]["role"] == "system") ++firstNonSystem;
  // What follows the system messages is the chat: the user's message, the assistant's with two
  // calls, and two results.
  ASSERT_EQ(msgs.size() - firstNonSystem, 4u);
  // The system messages arrive as built, in their order.
  ASSERT_EQ(firstNonSystem, req->messages.size() - 4);
  for (size_t i = 0; i < firstNonSystem; ++i) EXPECT_EQ(msgs[i]["content"], req->messages[i].content) << i;
  // The mode text names the tools on offer, so the list given to the build also reaches this
  // message.
  EXPECT_TRUE(base::startsWith(msgs[0]["content"].get<std::string>(), "Velunor automation mode: background.\nAvailable Velunor tools in this chat: read_file."));
  const auto user = msgs[firstNonSystem]["content"].get<std::string>();
  EXPECT_NE(user.find("\n--- File: fit.txt ---\n" + std::string(7200, 'f') + "\n--- End of fit.txt ---"), std::string::npos);
  // The large file must not appear as an inlined block, only in the note checked next.
  EXPECT_EQ(user.find("--- File: over.txt"), std::string::npos);
  EXPECT_NE(user.find("- Large text attachment available locally: over.txt."), std::string::npos);
  const auto& a = msgs[firstNonSystem + 1];
  EXPECT_EQ(a["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(a["tool_calls"][1]["id"], "call_2");
  // The arguments went in as stored text and arrive as an object, with the path reachable by key.
  EXPECT_EQ(a["tool_calls"][1]["function"]["arguments"]["path"], "b.txt");
  EXPECT_EQ(msgs[firstNonSystem + 2]["tool_call_id"], "call_1");
  // Two calls to the same tool can be told apart only by id, so the order of ids here must match
  // that of the calls.
  EXPECT_EQ(msgs[firstNonSystem + 3]["tool_call_id"], "call_2");
  EXPECT_EQ(msgs[firstNonSystem + 3]["role"], "tool");
}

// ---- a chat read from its newest end ----

// A history as the store gives it back (no call ids, no tool names on results) of every kind of
// message: texts of many sizes, thinking, tool exchanges (empty results, results in the
// tool_result field, arguments that do not parse), attachments, empty messages and stored system
// messages, the first message included for some seeds.
std::vector<store::Message> mixedStoredHistory(size_t n, unsigned seed) {
  // The generator's sequence is fixed by the standard, and remainders are used in place of library
  // distributions, which may differ between implementations. A failing seed can therefore be run
  // again with the same history.
  std::mt19937 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  // Some of the words have characters of several bytes, so byte counts and character counts
  // differ. Zero words give an empty text.
  auto text = [&](size_t words) {
    static const char* vocabulary[] = {"plan", "fix", "the", "build", "übersicht", "tests", "runner", "日本", "and", "notes"};
    std::string out;
    for (size_t i = 0; i < words; ++i) out += std::string(i ? " " : "") + vocabulary[pick(10)];
    return out;
  };
  std::vector<store::Message> h = {message("user", text(12))};
  while (h.size() < n) {
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        // About one user message in eight has up to 2000 words and the others up to 60, so a
        // single message can use up a large part of a small context.
        auto m = message("user", text(1 + pick(pick(8) == 0 ? 2000 : 60)));
        // Names and texts are drawn separately from three each, so the same file name comes back
        // with other contents and the saved copies overwrite each other.
        if (pick(12) == 0) m.Attachments.push_back({"notes-" + std::to_string(pick(3)) + ".txt", "file text " + std::to_string(pick(3))});
        if (pick(20) == 0) m.Attachments.push_back({"shot.png", std::string("\x89PNG\r\n\x1a\n", 8)});
        h.push_back(std::move(m));
        break;
      }
      case 3:
      case 4: {
        // The content may be empty, and so may the thinking, which gives messages with nothing to
        // send.
        auto m = message("assistant", pick(6) == 0 ? "" : text(1 + pick(120)));
        if (pick(3) == 0) m.Thinking = text(pick(40));
        h.push_back(std::move(m));
        break;
      }
      case 5:
      case 6:
      case 7: {
        // A tool exchange: calls, then their results (some empty, some with ids), perhaps an answer.
        auto a = message("assistant", pick(2) ? "" : text(pick(30)));
        const size_t calls = 1 + pick(3);
        std::vector<std::string> made, names;
        for (size_t c = 0; c < calls; ++c) {
          // The ids are empty here, so a result can be matched to its call only by its place in
          // the history.
          made.push_back("");
          names.push_back(pick(2) ? "list_directory" : "read_file");
          // About one call in nine has empty arguments, which do not parse, so the request leaves
          // the call out.
          a.ToolCalls.push_back(storedCall(made.back(), names.back(), pick(9) == 0 ? "" : R"({"path":")" + text(1) + "\"}"));
        }
        h.push_back(std::move(a));
        // The loop also stops at n, so a history can end with calls that have no result yet.
        for (size_t c = 0; c < calls && h.size() < n; ++c) {
          auto t = toolMessage(made[c], "", pick(4) == 0 ? "" : text(pick(300)));
          if (pick(3) == 0) t.ToolResult = R"({"entries":[")" + text(2) + "\"]}";
          h.push_back(std::move(t));
        }
        break;
      }
      case 8:
        // A stray empty result whose call may lie anywhere before it.
        h.push_back(toolMessage("", "", ""));
        break;
      default:
        h.push_back(pick(3) == 0 ? message("system", pick(2) ? text(20) : "") : message("user", ""));
    }
  }
  // n must be at least 1, because the lines below may write to the first message.
  h.resize(n);
  if (seed % 5 == 0) h.front() = message("system", "stored instructions");
  // When the seed is divisible by both 5 and 7, as 35 is, this line comes last and the empty user
  // message wins.
  if (seed % 7 == 0) h.front() = message("user", "");
  return h;
}

std::string requestText(const base::Result<api::ChatRequest>& req) {
  // A failure becomes text as well, so two builds that fail alike compare as equal and one that
  // fails alone shows its error. Invalid UTF-8 is replaced while writing; the default handling
  // would throw.
  if (!req) return "error: " + req.error().message();
  return req->toJson().dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// The oldest message as the store reports it for a partial read.
bool plainStart(const std::vector<store::Message>& msgs) {
  // Thinking alone is enough, but a message with nothing except tool calls does not count, and
  // neither does an empty list.
  return !msgs.empty() && msgs.front().Role != "system" && (!msgs.front().Content.empty() || !msgs.front().Thinking.empty());
}

TEST_F(RequestAssembly, ReadingFromTheNewestEndGivesTheRequestOfTheWholeChat) {
  const OJson available = OJson::parse(R"([{"name":"read_file","description":"Reads a file.","schema":{"type":"object",
      "properties":{"path":{"type":"string","description":"The file."}},"required":["path"]}}])");
  const auto offered = OfferedTools::fromAvailable(available);
  // Each way of building has its own cache, so neither can profit from an attachment the other has
  // handled.
  AttachmentCache wholeFiles, pagedFiles;
  for (int64_t context : {0, 2048, 8192, 32768, 131072}) {
    auto s = settings();
    s.ContextLength = context;
    saveSettings(s);
    const auto cfg = requestSettings();
    for (size_t n : {10u, 1000u, 20000u}) {
      // The longest chats run with 2 seeds and the shorter ones with 12, which keeps the run time
      // within bounds.
      for (unsigned seed = 1; seed <= (n > 1000 ? 2u : 12u); ++seed) {
        // Size and context go into the seed too, so each combination gets its own history: seed 1
        // with n 10 and context 0 gives 41.
        store::Chat whole = chatOf(mixedStoredHistory(n, seed * 31 + static_cast<unsigned>(n + context)));
        whole.Title = "a title";
        // The held part, and the reader of the older pages.
        store::Chat held = whole;
        // Index of the oldest held message. A chat that fits in one page is held completely, and
        // nothing is left to read.
        const size_t first = n > kHistoryPage ? n - kHistoryPage : 0;
        held.Messages->erase(held.Messages->begin(), held.Messages->begin() + static_cast<std::ptrdiff_t>(first));
        // Messages 0 to unread - 1 of the whole chat are not held yet. The held ones plus unread
        // make the whole chat at each step, which is checked after each build.
        size_t unread = first;
        // OldestPlain describes the first message of the whole chat, not the first one held, so it
        // stays true while pages are loaded.
        PartialHistory partial{.OlderUnread = unread > 0, .OldestPlain = plainStart(*whole.Messages)};
        size_t namesRead = 0;
        // Offers the names of tools called in the unread part, newest first, until take returns
        // false. It reads unread by reference, so messages loaded in the meantime are not offered
        // again.
        partial.OlderToolNames = [&](const std::function<bool(std::string_view)>&,
                                     const std::function<bool(std::string_view)>& take) -> base::Result<> {
          for (size_t i = unread; i-- > 0;) {
            const auto& m = whole.Messages->at(i);
            if (m.Role != "assistant") continue;
            // Calls within one message are also walked backwards, to keep the order newest first
            // throughout.
            for (auto c = m.ToolCalls.rbegin(); c != m.ToolCalls.rend(); ++c) {
              ++namesRead;
              // Calls with arguments that do not parse are skipped, since a request built from the
              // whole chat would not contain them either.
              if (toolCallArgumentsParse(c->Function.Arguments) && !take(c->Function.Name)) return {};
            }
          }
          return {};
        };
        auto loadOlder = [&](size_t count) -> base::Result<> {
          // With 500 unread and a count of 200, messages 300 to 499 are inserted and 300 stay
          // unread. With 100 unread the start is 0, which also keeps the unsigned subtraction from
          // wrapping.
          const size_t from = unread > count ? unread - count : 0;
          held.Messages->insert(held.Messages->begin(), whole.Messages->begin() + static_cast<std::ptrdiff_t>(from),
                                whole.Messages->begin() + static_cast<std::ptrdiff_t>(unread));
          // The number and the flag change along with the insertion, so the next pass starts from
          // what is really held.
          unread = from;
          partial.OlderUnread = unread > 0;
          return {};
        };
        // Three passes, each adding a tool exchange as the stream callback does.
        for (int pass = 0; pass < 3; ++pass) {
          const std::string where = "context=" + std::to_string(context) + " n=" + std::to_string(n) +
                                    " seed=" + std::to_string(seed) + " pass=" + std::to_string(pass);
          auto want = buildChatRequest(cfg, ui.log(), whole, "llama3", OJson(true), "background", nullptr, offered, &wholeFiles);
          auto got = buildChatRequestFromNewest(cfg, ui.log(), held, partial, loadOlder, "llama3", OJson(true),
                                                "background", nullptr, offered, &pagedFiles);
          // The whole request is compared, with its system messages and tools, so loading too
          // little or in the wrong order shows as a difference.
          ASSERT_EQ(requestText(got), requestText(want)) << where;
          ASSERT_EQ(held.Messages->size() + unread, whole.Messages->size()) << where;
          // As the stream callback holds them: with call ids and tool names.
          auto a = message("assistant", "");
          const std::string id = "call-" + std::to_string(pass);
          a.ToolCalls.push_back(storedCall(id, "read_file", R"({"path":"a"})"));
          // The results have 40 bytes, none and 120 bytes in the three passes, so an empty result
          // with an id is covered as well.
          auto t = toolMessage(id, "read_file", pass == 1 ? "" : std::string(40 * (pass + 1), 'r'));
          // Both chats grow by the same messages at the end. The unread part lies at the front, so
          // its indices stay valid.
          for (auto* c : {&whole, &held}) {
            c->Messages->push_back(a);
            c->Messages->push_back(t);
          }
        }
        // A long chat is read only as far back as its budget reaches.
        if (n == 20000 && context <= 8192 && plainStart(*whole.Messages)) {
          // Equal requests could also come from loading everything. This bound shows that of 20000
          // messages most were left unread.
          EXPECT_LT(held.Messages->size(), 4000u) << context << " " << seed;
        }
      }
    }
  }
}

// Read through the store as the chat route reads it: a resend cuts the whole chat at its position
// (past the end it appends), "/use" lines anywhere in the chat select plugins, and the text
// browser's starting state and the Goal Mode task signal are those of the whole chat.
TEST_F(RequestAssembly, ReadingThroughTheStoreFromTheNewestEndGivesTheRequestOfTheWholeChat) {
  ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
    c.EnabledPlugins = {"notion", "slack", "figma-code-connect"};
    c.VardoModeEnabled = true;
    return {};
  }));
  const OJson available = OJson::parse(R"([{"name":"read_file","description":"Reads a file.","schema":{"type":"object",
      "properties":{"path":{"type":"string","description":"The file."}},"required":["path"]}}])");
  const auto offered = OfferedTools::fromAvailable(available);
  const std::string state = R"({"page_stack":["https://a.example"],"view_tokens":0,"url_to_page":{"https://a.example":)"
                            R"({"url":"https://a.example","title":"A","text":"a","lines":["a"]}}})";
  // Tells whether a stored result holds a browser state; the reader uses it to recognise one among
  // older results.
  auto stateOf = [](std::string_view result) {
    return browserStateFromToolResult(result, tools::kDefaultViewTokens).has_value();
  };
  AttachmentCache wholeFiles, pagedFiles;
  for (int64_t context : {2048, 32768}) {
    auto s = settings();
    s.ContextLength = context;
    saveSettings(s);
    const auto cfg = requestSettings();
    for (size_t n : {10u, 300u, 3000u}) {
      for (unsigned seed = 1; seed <= 2; ++seed) {
        auto h = mixedStoredHistory(n, seed * 17 + static_cast<unsigned>(n));
        // Plugins named early, in a later message, and by a role that is not the user's; a browser
        // state early, or none.
        h[1 % n] = message("user", "/use Notion\nplan the week");
        // The directive stands on the second line, indented, in capitals and followed by a colon
        // and more words, while the one before it is on the first line in ordinary case.
        h[n / 3] = message("user", "notes\n  /USE slack: for the updates");
        h[n / 2] = message("assistant", "/use figma-code-connect");
        if (seed == 1) {
          h[2 % n] = toolMessage("", "", "opened");
          h[2 % n].ToolResult = state;
        } else {
          // The newest outcome with a text lies far back.
          for (size_t i = n / 2 + 1; i < n; ++i)
            if (h[i].Role == "assistant") h[i].Content.clear();
        }
        const std::string id = "c-" + std::to_string(context) + "-" + std::to_string(n) + "-" + std::to_string(seed);
        store::Chat made = store::NewChat(id);
        made.Messages = h;
        ASSERT_TRUE(st->SetChat(made));
        // The chat is read back from the store, so both builds start from the stored form and not
        // from what was generated.
        const auto stored = st->Chat(id);
        ASSERT_TRUE(stored);
        const int64_t size = static_cast<int64_t>(n);
        // For n = 10 the positions are -1, 0, 1, 5, 9, 10 and 15. Those from 0 to 9 resend a
        // message; the other three append.
        for (int64_t index : {int64_t{-1}, int64_t{0}, int64_t{1}, size / 2, size - 1, size, size + 5}) {
          const std::string where = "context=" + std::to_string(context) + " n=" + std::to_string(n) +
                                    " seed=" + std::to_string(seed) + " index=" + std::to_string(index);
          const bool resend = index >= 0 && index < size;
          store::Chat whole = *stored;
          // Resending at position 5 keeps messages 0 to 4. The old message at 5 goes too, and the
          // new prompt takes its place.
          if (resend) whole.Messages->resize(static_cast<size_t>(index));
          const auto prompt = message("user", "and one more question");
          whole.Messages->push_back(prompt);
          // A copy from before the passes add their tool exchanges, to compare the browser state
          // and the task signal with.
          const store::Chat start = whole;

          // The reader fills this chat and adds older pages to it later, so it is declared first
          // and outlives the reader.
          store::Chat held;
          HistoryReader reader(*st, id, held);
          ASSERT_TRUE(reader.open(index)) << where;
          ASSERT_EQ(reader.resent().has_value(), resend) << where;
          // resent() is a position within the held part, while index counts from the start of the
          // whole chat; both must lead to the same message. The comparison comes before the cut,
          // which removes it.
          if (resend) {
            // The message a resend takes its stored files from.
            ASSERT_EQ(held.Messages->at(*reader.resent()), stored->Messages->at(static_cast<size_t>(index))) << where;
            held.Messages->resize(*reader.resent());
          }
          held.Messages->push_back(prompt);
          // Called before the first build, so that reader.history is complete when it is passed
          // on.
          ASSERT_TRUE(reader.readUseLines()) << where;
          auto loadOlder = [&](size_t count) { return reader.loadOlder(count); };
          for (int pass = 0; pass < 2; ++pass) {
            auto want = buildChatRequest(cfg, ui.log(), whole, "llama3", OJson(true), "background", nullptr, offered, &wholeFiles);
            auto got = buildChatRequestFromNewest(cfg, ui.log(), held, reader.history, loadOlder, "llama3", OJson(true),
                                                  "background", nullptr, offered, &pagedFiles);
            // In the second pass the held chat keeps the pages loaded in the first and has a tool
            // exchange at its end, and the requests must still be the same.
            ASSERT_EQ(requestText(got), requestText(want)) << where << " pass=" << pass;
            auto a = message("assistant", "");
            a.ToolCalls.push_back(storedCall("call-" + std::to_string(pass), "read_file", R"({"path":"a"})"));
            for (auto* c : {&whole, &held}) {
              c->Messages->push_back(a);
              c->Messages->push_back(toolMessage("call-" + std::to_string(pass), "read_file", "r"));
            }
          }
          // The plugins were found without reading the whole chat.
          if (n == 3000 && context == 2048 && seed == 1 && plainStart(*stored->Messages) && index != 1) {
            EXPECT_LT(held.Messages->size(), 1000u) << where;
          }
          // As the route looks for them: the browser state before any pass, the signal without
          // what the passes read.
          store::Chat first;
          // A new reader is needed because the passes may already have loaded older pages, and a
          // search that should go to the store would then find its answer in memory.
          HistoryReader fresh(*st, id, first);
          ASSERT_TRUE(fresh.open(index)) << where;
          if (resend) first.Messages->resize(*fresh.resent());
          first.Messages->push_back(prompt);
          auto wantState = reconstructBrowserState(*start.Messages, tools::kDefaultViewTokens);
          auto gotState = reconstructBrowserState(*first.Messages, tools::kDefaultViewTokens);
          // The unread part is asked only when the held messages have no state, because a newer
          // state takes precedence over an older one.
          if (!gotState) {
            auto older = fresh.olderBrowserState(stateOf);
            ASSERT_TRUE(older) << where;
            // The search can succeed and still find nothing. gotState then stays empty and must
            // match a whole chat that has no state.
            if (*older) gotState = browserStateFromToolResult(**older, tools::kDefaultViewTokens);
          }
          EXPECT_EQ(gotState, wantState) << where;
          // Loads older pages into first until the held part is enough to decide the signal; the
          // next line then compares it with the signal of the whole chat.
          ASSERT_TRUE(fresh.loadBackUntil([&] { return goalModeTaskSignalHeld(first); })) << where;
          EXPECT_EQ(velunorGoalModeTaskSignal(&first), velunorGoalModeTaskSignal(&start)) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velunor::ui

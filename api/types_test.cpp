/*
 * Pins the exact JSON text and error messages of the API records by decoding and encoding them
 * through `unmarshal` and `marshal` and comparing whole strings. Field order, omitted fields,
 * escaping and number formatting are therefore all part of what is checked, and a changed byte
 * fails a test. Most tests walk a local table of cases, with bad input in the same table or in a
 * second one that gives the expected message. The rest cover the printed metrics summary and the
 * error types, whose text and concrete type must survive wrapping. No state is shared between
 * tests, so they can run in any order.
 */
#include "api/types.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "api/errors.hpp"
#include "api/marshal.hpp"
#include "base/json.hpp"

namespace velunor::api {
namespace {

using namespace std::chrono_literals;
// The largest count a signed 64-bit nanosecond duration can hold, about 292 years. The keep-alive
// cases expect it both for negative input and for input too large to represent.
constexpr auto kForever = std::chrono::nanoseconds(std::numeric_limits<int64_t>::max());

// Decodes `in` as T and writes it back.
template <class T>
std::string roundTrip(std::string_view in) {
  // A decoding failure comes back as text with an "error: " prefix, so a table can hold expected
  // output and expected failures in the same string column.
  auto v = unmarshal<T>(in);
  if (!v) return "error: " + v.error().message();
  return marshal(*v);
}

// A default value is valid although it is neither bool nor string, and it is written as null. An
// unknown level such as "extreme" keeps its text and is written unchanged, but `IsValid` and
// `Bool` are both false for it. Plain true reads as the level "medium", while false reads as empty
// text.
TEST(ThinkValue, Operations) {
  struct Case {
    ThinkValue v;
    bool valid, isBool, isString, asBool;
    const char* text;
    const char* json;
  } cases[] = {
      {ThinkValue(), true, false, false, false, "", "null"},
      {ThinkValue(true), true, true, false, true, "medium", "true"},
      {ThinkValue(false), true, true, false, false, "", "false"},
      {ThinkValue("high"), true, false, true, true, "high", R"("high")"},
      {ThinkValue("low"), true, false, true, true, "low", R"("low")"},
      {ThinkValue("extreme"), false, false, true, false, "extreme", R"("extreme")"},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the expected JSON labels a failing one.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.v.IsValid(), c.valid);
    EXPECT_EQ(c.v.IsBool(), c.isBool);
    EXPECT_EQ(c.v.IsString(), c.isString);
    EXPECT_EQ(c.v.Bool(), c.asBool);
    EXPECT_EQ(c.v.String(), c.text);
    EXPECT_EQ(marshal(c.v), c.json);
  }
}

// Here the values come in through a request, where unknown levels are rejected on decoding, unlike
// in the constructor, which accepts them.
TEST(ThinkValue, DecodesFromTheThinkField) {
  auto t = unmarshal<ChatRequest>(R"({"think":true})");
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(t->think.has_value());
  EXPECT_TRUE(t->think->IsBool());
  EXPECT_EQ(t->think->String(), "medium");

  auto level = unmarshal<ChatRequest>(R"({"think":"low"})");
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->think->String(), "low");
  // An explicit null leaves the optional unset, the same as a missing key. It does not produce a
  // set `ThinkValue` that holds null.
  EXPECT_FALSE(unmarshal<ChatRequest>(R"({"think":null})")->think.has_value());

  // The message quotes the rejected string with its escapes, so the input a"b shows up as "a\"b".
  // A value of another JSON type gets a different message, which doesn't show the value.
  struct Bad {
    const char* in;
    const char* err;
  } bad[] = {
      {R"({"think":"max"})", R"(invalid think value: "max" (must be "high", "medium", "low", true, or false))"},
      {R"({"think":"a\"b"})", R"(invalid think value: "a\"b" (must be "high", "medium", "low", true, or false))"},
      {R"({"think":1})", R"(think must be a boolean or string ("high", "medium", "low", true, or false))"},
      {R"({"think":{}})", R"(think must be a boolean or string ("high", "medium", "low", true, or false))"},
  };
  for (const auto& b : bad) {
    auto r = unmarshal<ChatRequest>(b.in);
    ASSERT_FALSE(r.has_value()) << b.in;
    EXPECT_EQ(r.error().message(), b.err);
  }
}

// Bare numbers count seconds, so 1.5 becomes 1500ms, while strings need a unit: "5" fails but "0"
// is accepted. Anything below zero, even -0.5, means forever. 1e30 seconds does not fit in 64-bit
// nanoseconds and is clamped to the same maximum instead of failing.
TEST(Duration, KeepAliveDecoding) {
  struct Case {
    const char* in;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"0", 0ns},
      {R"("0")", 0ns},
      {"30", 30s},
      {"1.5", 1500ms},
      {"-1", kForever},
      {"-0.5", kForever},
      {R"("10m")", 10min},
      {R"("1h30m")", 90min},
      {R"("-5m")", kForever},
      {R"("250\u00b5s")", 250us},
      {"1e30", kForever},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The case text is spliced in as raw JSON, which is why string cases carry their own quotes
    // and number cases do not.
    std::string in = std::string(R"({"keep_alive":)") + c.in + "}";
    auto r = unmarshal<ChatRequest>(in);
    ASSERT_TRUE(r.has_value()) << in << ": " << r.error().message();
    // Presence is compared before the value so that null (unset) cannot be confused with a
    // keep-alive of zero. It also makes the dereference below valid, since both sides are then
    // known to be set.
    ASSERT_EQ(r->keepAlive.has_value(), c.want.has_value()) << in;
    if (c.want) {
      EXPECT_EQ(r->keepAlive->value, *c.want) << in;
    }
  }
  struct Bad {
    const char* in;
    const char* err;
  } bad[] = {
      {R"("soon")", R"(time: invalid duration "soon")"},
      {R"("5")", R"(time: missing unit in duration "5")"},
      {"true", "Unsupported type: 'bool'"},
      {"[1]", "Unsupported type: 'array'"},
  };
  for (const auto& b : bad) {
    auto r = unmarshal<ChatRequest>(std::string(R"({"keep_alive":)") + b.in + "}");
    ASSERT_FALSE(r.has_value()) << b.in;
    EXPECT_EQ(r.error().message(), b.err);
  }
}

// Negative durations collapse to the bare number -1, so -1ns and -10min are written alike and the
// original amount is lost. Other values are strings in which a larger unit brings the smaller ones
// along: 5min gives "5m0s", and 62500ms gives "1m2.5s".
TEST(Duration, Encoding) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* json;
  } cases[] = {{-1ns, "-1"}, {-10min, "-1"},        {0ns, R"("0s")"}, {5min, R"("5m0s")"},
               {1h, R"("1h0m0s")"}, {62500ms, R"("1m2.5s")"}, {1500us, R"("1.5ms")"}};
  for (const auto& c : cases) EXPECT_EQ(marshal(Duration{c.d}), c.json);
}

TEST(Message, RoleIsLowerCasedOnDecodeOnly) {
  auto m = unmarshal<Message>(R"({"ROLE":"ASSISTANT","Content":"x"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->role, "assistant");
  EXPECT_EQ(m->content, "x");
  // Lowering the case goes beyond ASCII: U+00DC becomes U+00FC, which is the two UTF-8 bytes c3
  // bc.
  EXPECT_EQ(unmarshal<Message>(R"({"role":"\u00dcSER"})")->role, "\xc3\xbcser");
  // Built directly rather than decoded, so the upper-case role has to reach the output untouched.
  Message up{"USER", "hi"};
  EXPECT_EQ(marshal(up), R"({"role":"USER","content":"hi"})");
}

TEST(Message, ImagesAreBase64AndBadTextFails) {
  Message m{"user", "look"};
  // The length is passed explicitly because the data ends in a NUL byte, which a plain C string
  // constructor would drop. Five bytes encode to eight characters with one "=", two bytes to four
  // characters with one "=".
  m.images = {std::string("\x89PNG\0", 5), "ab"};
  EXPECT_EQ(marshal(m), R"({"role":"user","content":"look","images":["iVBORwA=","YWI="]})");
  auto back = unmarshal<Message>(marshal(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->images, m.images);

  // "YWI" is "YWI=" without its padding. Padding is required, and the error gives byte 0, where
  // the incomplete group of four begins.
  auto bad = unmarshal<Message>(R"({"images":["YWI"]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "illegal base64 data at input byte 0");
}

// The message names the innermost field only: a bad `content` inside `messages` is reported as
// "content", with no path. The number itself appears when it has the right kind but is out of
// range, as with -99999999999, which does not fit a 32-bit int.
TEST(Records, TypeMismatchesAreErrors) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"model":1})", "json: cannot unmarshal number into field model of type string"},
      {R"({"messages":{}})", "json: cannot unmarshal object into field messages of type array"},
      {R"({"stream":"yes"})", "json: cannot unmarshal string into field stream of type bool"},
      {R"({"options":[1]})", "json: cannot unmarshal array into field options of type map"},
      {R"({"top_logprobs":-99999999999})", "json: cannot unmarshal number -99999999999 into field top_logprobs of type int"},
      {R"({"messages":[{"content":false}]})", "json: cannot unmarshal bool into field content of type string"},
      {R"([1])", "json: cannot unmarshal array into value of type ChatRequest"},
      {R"({"model":)", ""},
  };
  for (const auto& c : cases) {
    auto r = unmarshal<ChatRequest>(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    // An empty expected text means that only the failure is checked. It is used for the truncated
    // JSON, so the parser's own wording is not pinned.
    if (*c.err) {
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(ChatRequest, FullRequestHasFixedBytes) {
  ChatRequest r;
  r.model = "llama3";
  Message user{"user", "<hi> & bye"};
  // The image starts with a NUL byte, so its length must be given; without it the string would be
  // empty. Bytes 0, 1, 2 encode to "AAEC".
  user.images = {std::string("\0\1\2", 3)};
  Message assistant{"assistant", ""};
  ToolCall call;
  call.id = "call_1";
  call.function.name = "get_weather";
  call.function.arguments.Set("city", "Paris");
  call.function.arguments.Set("days", 2);
  assistant.toolCalls = {call};
  Message tool{"tool", "sunny"};
  tool.toolName = "get_weather";
  tool.toolCallID = "call_1";
  r.messages = {user, assistant, tool};
  // False is a set value here and must be written. Only an unset optional leaves the key out, and
  // the same holds for `shift` below.
  r.stream = false;
  // Holds JSON text, which goes into the output as an object and not as a quoted string.
  r.format = R"({"type":"object"})";
  r.keepAlive = Duration{5min};
  Tool t;
  t.type = "function";
  t.function.name = "get_weather";
  t.function.description = "Weather";
  t.function.parameters.type = "object";
  t.function.parameters.required = {"city"};
  // The property map is held through a pointer-like member, so it is created here before the `Set`
  // calls below go through it. Properties are written in the order they are set.
  t.function.parameters.properties = ToolPropertiesMap::New();
  ToolProperty city;
  city.type = {"string"};
  city.description = "City";
  ToolProperty unit;
  // Two types are written as an array, whereas the single type of `city` above is written as a
  // bare string.
  unit.type = {"string", "null"};
  unit.enumValues = {"c", "f"};
  t.function.parameters.properties->Set("city", city);
  t.function.parameters.properties->Set("unit", unit);
  r.tools = {t};
  // Given with `temperature` first, yet the expected text has `num_ctx` first, because maps are
  // written with sorted keys.
  r.options = Json{{"temperature", 0.5}, {"num_ctx", 4096}};
  r.think = ThinkValue("high");
  r.truncate = true;
  r.shift = false;
  r.debugRenderOnly = true;
  r.logprobs = true;
  r.topLogprobs = 3;

  // Kept apart because `String()` must return exactly this list, and the same text is embedded in
  // the full request below.
  const std::string tools =
      R"([{"type":"function","function":{"name":"get_weather","description":"Weather","parameters":{"type":"object",)"
      R"("required":["city"],"properties":{"city":{"type":"string","description":"City"},"unit":{"type":["string","null"],)"
      R"("enum":["c","f"]}}}}}])";
  const std::string want =
      R"({"model":"llama3","messages":[{"role":"user","content":"\u003chi\u003e \u0026 bye","images":["AAEC"]},)"
      R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","function":{"index":0,"name":"get_weather",)"
      R"("arguments":{"city":"Paris","days":2}}}]},{"role":"tool","content":"sunny","tool_name":"get_weather",)"
      R"("tool_call_id":"call_1"}],"stream":false,"format":{"type":"object"},"keep_alive":"5m0s","tools":)" +
      tools +
      R"(,"options":{"num_ctx":4096,"temperature":0.5},"think":"high","truncate":true,"shift":false,)"
      R"("_debug_render_only":true,"logprobs":true,"top_logprobs":3})";
  EXPECT_EQ(marshal(r), want);
  EXPECT_EQ(r.String(), tools);
  // Starting from the text and getting the same bytes back shows that decoding keeps the fields
  // set above, including the explicit false values and the order of the call arguments.
  EXPECT_EQ(roundTrip<ChatRequest>(want), want);
}

TEST(ChatRequest, EmptyRequestAndRawFormat) {
  // Only the three keys that are not omitted remain: an empty model, an empty message list as [],
  // and an unset options map as null.
  EXPECT_EQ(marshal(ChatRequest{}), R"({"model":"","messages":[],"options":null})");
  EXPECT_EQ(ChatRequest{}.String(), "[]");

  // Whitespace in `format` is dropped but its key order is kept, so "type" stays before "b" where
  // a sorted map would swap them. An empty options map stays {} and does not turn into null.
  auto r = unmarshal<ChatRequest>(R"({"format": { "type" : "object", "b" : [ 1, 2 ] }, "options": {}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->format, R"({"type":"object","b":[1,2]})");
  EXPECT_EQ(marshal(*r), R"({"model":"","messages":[],"format":{"type":"object","b":[1,2]},"options":{}})");
  // The quotes stay in the field because it stores raw JSON text, not the decoded string.
  EXPECT_EQ(unmarshal<ChatRequest>(R"({"format":"json"})")->format, R"("json")");
  // Unlike `think` and `keep_alive`, a null `format` is not the same as a missing one: it is kept
  // as raw text and written back as null.
  EXPECT_EQ(roundTrip<ChatRequest>(R"({"format":null})"), R"({"model":"","messages":[],"format":null,"options":null})");
  // Text that is not JSON is never sent as a raw value.
  ChatRequest broken;
  // The key is left out with no error reported, which gives the same bytes as an empty request.
  broken.format = "{not json";
  EXPECT_EQ(marshal(broken), R"({"model":"","messages":[],"options":null})");
}

TEST(ChatResponse, FullResponseHasFixedBytes) {
  const std::string full =
      R"({"model":"m","remote_model":"rm","remote_host":"https://h","created_at":"2024-05-01T10:20:30.5+02:00",)"
      R"("message":{"role":"assistant","content":"hi","thinking":"hmm"},"done":true,"done_reason":"stop",)"
      R"("_debug_info":{"rendered_template":"T","image_count":1},"logprobs":[{"token":"hi","logprob":-0.25,)"
      R"("bytes":[104,105],"top_logprobs":[{"token":"hi","logprob":-0.25},{"token":"ho","logprob":-1.5}]}],)"
      R"("total_duration":5000000000,"load_duration":1000000,"prompt_eval_count":10,"prompt_eval_duration":2000000000,)"
      R"("eval_count":20,"eval_duration":4000000000})";
  auto r = unmarshal<ChatResponse>(full);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->evalCount, 20);
  // The offset is in seconds east of UTC: +02:00 is 2 * 3600 = 7200. It is kept with the time, so
  // the text is written back with +02:00 and not converted to UTC.
  EXPECT_EQ(r->createdAt.offset, 7200);
  EXPECT_EQ(marshal(*r), full);

  EXPECT_EQ(marshal(ChatResponse{}),
            R"({"model":"","created_at":"0001-01-01T00:00:00Z","message":{"role":"","content":""},"done":false})");
  // Keys in another order and case still decode; unknown keys are skipped.
  auto loose = unmarshal<ChatResponse>(
      R"({"Done":true,"EVAL_COUNT":3,"unknown":{"x":1},"message":{"role":"Assistant","content":"ok"},"model":"m"})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_TRUE(loose->done);
  EXPECT_EQ(loose->evalCount, 3);
  EXPECT_EQ(loose->message.role, "assistant");
}

// A value the caller is done with gives the same record, or the same error, as a kept one.
TEST(ChatResponse, FromATakenValueAsFromAKeptOne) {
  // The lines cover keys in another case, an exact key beside a variant of it, null texts, a wrong
  // type in a text or for the whole message, an error in another field, and a top level that is
  // not an object. In these cases moving text out must change neither the result nor which error
  // is reported.
  for (std::string line : {
           R"({"model":"m","message":{"role":"assistant","content":"hi","thinking":"hmm"},"done":false})",
           R"({"MESSAGE":{"Content":"case","THINKING":"both"},"model":"m"})",
           R"({"message":{"content":"exact","Content":"other","thinking":null}})",
           R"({"message":{"content":null,"thinking":"only"}})",
           R"({"message":{"content":5}})",
           R"({"message":"text"})",
           R"({"message":null,"done":true})",
           R"({"model":3,"message":{"content":"lost"}})",
           R"([1])",
       }) {
    // Being const, this value selects the copying overload and stays unchanged for the second
    // decode.
    const auto value = base::json::parseOrdered(line).value();
    auto kept = ChatResponse::fromJson(value);
    // The explicit copy is a temporary, so it selects the rvalue overload, which may empty the
    // copy while `value` stays intact.
    auto taken = ChatResponse::fromJson(nlohmann::ordered_json(value));
    ASSERT_EQ(taken.has_value(), kept.has_value()) << line;
    if (!kept) {
      EXPECT_EQ(taken.error().message(), kept.error().message()) << line;
      continue;
    }
    EXPECT_EQ(marshal(*taken), marshal(*kept)) << line;
  }
}

// Zero counters print no line, and an all-zero record prints nothing. Rates are count divided by
// seconds, to two decimals: 10 tokens in 2s give 5.00, and 7 tokens in 3s give 2.33. The braces
// fill `Metrics` in declaration order, so reordering its fields would change these cases.
TEST(Metrics, SummaryListsPositiveCounters) {
  struct Case {
    Metrics m;
    const char* want;
  } cases[] = {
      {Metrics{}, ""},
      {Metrics{5s, 1500ms, 10, 2s, 20, 4s},
       "total duration:       5s\n"
       "load duration:        1.5s\n"
       "prompt eval count:    10 token(s)\n"
       "prompt eval duration: 2s\n"
       "prompt eval rate:     5.00 tokens/s\n"
       "eval count:           20 token(s)\n"
       "eval duration:        4s\n"
       "eval rate:            5.00 tokens/s\n"},
      {Metrics{0ns, 0ns, 0, 0ns, 7, 3s}, "eval count:           7 token(s)\neval duration:        3s\neval rate:            2.33 tokens/s\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ChatResponse r;
    // Assigns only the metrics part of the response, so the summary is checked as inherited by the
    // record that carries it.
    static_cast<Metrics&>(r) = c.m;
    r.Summary(f);
    // C requires repositioning between writing and reading the same stream; this also goes back to
    // the start of the text.
    std::rewind(f);
    std::string got;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(got, c.want);
  }
}

// Besides order and omissions, the rows pin how values are normalised: null `families` becomes [],
// 1.0 inside a map becomes 1, and a braced upper-case UUID becomes plain lower case. The shape
// 18446744073709551615 is the largest uint64 and must survive exactly. "not-a-uuid" has ten
// characters, hence the length in its error.
TEST(ModelRecords, RoundTripsKeepFieldOrderAndOmissions) {
  struct Case {
    const char* name;
    // Points at the `roundTrip` instance for the row's record type, which lets one table and one
    // loop serve different types.
    std::string (*trip)(std::string_view);
    std::string in;
    std::string want;  // empty: same as in
  } cases[] = {
      {"show minimal", roundTrip<ShowResponse>, "{}",
       R"({"details":{"parent_model":"","format":"","family":"","families":[],"parameter_size":"",)"
       R"("quantization_level":""},"model_info":null,"modified_at":"0001-01-01T00:00:00Z"})"},
      {"show full", roundTrip<ShowResponse>,
       R"({"license":"MIT","modelfile":"FROM x","parameters":"stop x","template":"{{ .Prompt }}","system":"be nice",)"
       R"("renderer":"r","parser":"p","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],)"
       R"("parameter_size":"8.0B","quantization_level":"Q4_K_M"},"messages":[{"role":"user","content":"hi"}],)"
       R"("remote_model":"big","remote_host":"https://r","model_info":{"general.architecture":"llama",)"
       R"("llama.context_length":131072},"projector_info":{"clip.has_vision_encoder":true},)"
       R"("tensors":[{"name":"t","type":"F16","shape":[4096,18446744073709551615]}],"capabilities":["completion","tools"],)"
       R"("modified_at":"2025-01-02T03:04:05.123456789Z","requires":"0.6.0"})",
       ""},
      {"show sorts model_info and drops empty projector_info", roundTrip<ShowResponse>,
       R"({"model_info":{"z":1,"a":{"y":1.0,"b":2}},"projector_info":{}})",
       R"({"details":{"parent_model":"","format":"","family":"","families":[],"parameter_size":"",)"
       R"("quantization_level":""},"model_info":{"a":{"b":2,"y":1},"z":1},"modified_at":"0001-01-01T00:00:00Z"})"},
      {"show request", roundTrip<ShowRequest>, R"({"model":"m","verbose":true,"options":{"b":1,"a":2}})",
       R"({"model":"m","system":"","template":"","verbose":true,"options":{"a":2,"b":1},"name":""})"},
      {"list", roundTrip<ListResponse>,
       R"({"models":[{"name":"a:latest","model":"a:latest","remote_model":"rm","modified_at":"2024-01-01T00:00:00-05:00",)"
       R"("size":4920753328,"digest":"sha256:abc","details":{"parent_model":"","format":"gguf","family":"llama",)"
       R"("families":null,"parameter_size":"7B","quantization_level":"Q4_0"}}]})",
       R"({"models":[{"name":"a:latest","model":"a:latest","remote_model":"rm","modified_at":"2024-01-01T00:00:00-05:00",)"
       R"("size":4920753328,"digest":"sha256:abc","details":{"parent_model":"","format":"gguf","family":"llama",)"
       R"("families":[],"parameter_size":"7B","quantization_level":"Q4_0"}}]})"},
      {"empty list", roundTrip<ListResponse>, "{}", R"({"models":[]})"},
      {"pull", roundTrip<PullRequest>, R"({"model":"m","stream":false})",
       R"({"model":"m","username":"","password":"","stream":false,"name":""})"},
      {"pull insecure", roundTrip<PullRequest>, R"({"model":"m","insecure":true,"username":"u","password":"p","name":"n"})",
       ""},
      {"progress", roundTrip<ProgressResponse>, R"({"status":"pulling","digest":"sha256:1","total":10,"completed":5})", ""},
      {"progress minimal", roundTrip<ProgressResponse>, R"({"status":"success","total":0})", R"({"status":"success"})"},
      {"status", roundTrip<StatusResponse>, R"({"cloud":{"source":"env"}})", R"({"cloud":{"disabled":false,"source":"env"}})"},
      {"user", roundTrip<UserResponse>, R"({"id":"{0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B}","email":"e@x","name":"n",)"
       R"("avatarurl":"https://a/b.png"})",
       R"({"id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","email":"e@x","name":"n","avatarurl":"https://a/b.png"})"},
      {"user minimal", roundTrip<UserResponse>, "{}",
       R"({"id":"00000000-0000-0000-0000-000000000000","email":"","name":""})"},
      {"user bad id", roundTrip<UserResponse>, R"({"id":"not-a-uuid"})", "error: invalid UUID length: 10"},
      {"tensor shape negative", roundTrip<Tensor>, R"({"shape":[-1]})",
       "error: json: cannot unmarshal number -1 into field shape of type uint64"},
      {"bad time", roundTrip<ListModelResponse>, R"({"modified_at":5})",
       "error: json: cannot unmarshal number into field modified_at of type time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.trip(c.in), c.want.empty() ? c.in : c.want) << c.name;
  }
}

// Status and message are joined with ": " when both are present, and either one stands alone
// without the separator. The general text appears only when both are empty; the numeric code never
// shows up in these texts.
TEST(StatusError, Texts) {
  struct Case {
    StatusError e;
    const char* want;
  } cases[] = {
      {{404, "404 Not Found", "model not found"}, "404 Not Found: model not found"},
      {{500, "500 Internal Server Error", ""}, "500 Internal Server Error"},
      {{404, "", "model not found"}, "model not found"},
      {{500, "", ""}, "something went wrong, please see the tarnik server logs for details"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.Error(), c.want);
  // An authorization error shows just its status. The sign-in URL is left out of the text, and
  // callers read it from the field.
  EXPECT_EQ(AuthorizationError(401, "401 Unauthorized", "https://x").Error(), "401 Unauthorized");
  EXPECT_EQ(AuthorizationError(401, "", "https://x").Error(),
            "something went wrong, please see the tarnik server logs for details");
}

// `wrap` prefixes the text but keeps the typed error inside, so callers can still branch on the
// status code or the sign-in URL. `as` gives null when the type differs, and the two error types
// are not taken for each other.
TEST(StatusError, FoundByTypeThroughWrapping) {
  base::Error err = StatusError(404, "", "no such model").toError().wrap("show");
  EXPECT_EQ(err.message(), "show: no such model");
  auto* se = err.as<StatusError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->statusCode, 404);
  EXPECT_EQ(err.as<AuthorizationError>(), nullptr);

  base::Error auth = AuthorizationError(401, "", "https://signin").toError().wrap("launch");
  ASSERT_NE(auth.as<AuthorizationError>(), nullptr);
  EXPECT_EQ(auth.as<AuthorizationError>()->signinURL, "https://signin");
  EXPECT_EQ(auth.as<StatusError>(), nullptr);
}

// Written keys mix styles ("StatusCode", "Status", "error"), and a zero code or empty status is
// still written. Reading ignores case, so "status" fills the field that is written back as
// "Status", while the unknown "extra" is dropped.
TEST(StatusError, JsonKeys) {
  auto se = unmarshal<StatusError>(R"({"error":"boom","extra":1})");
  ASSERT_TRUE(se.has_value());
  EXPECT_EQ(se->errorMessage, "boom");
  EXPECT_EQ(marshal(*se), R"({"StatusCode":0,"Status":"","error":"boom"})");
  auto ae = unmarshal<AuthorizationError>(R"({"signin_url":"https://s","status":"x"})");
  ASSERT_TRUE(ae.has_value());
  EXPECT_EQ(ae->signinURL, "https://s");
  EXPECT_EQ(ae->status, "x");
  EXPECT_EQ(marshal(*ae), R"({"StatusCode":0,"Status":"x","signin_url":"https://s"})");
}

}  // namespace
}  // namespace velunor::api

/*
 * Checks the error rules from three sides: hand-written messages, errors carrying an HTTP status,
 * and failures produced by real sockets on the loopback interface. Table-driven tests feed each
 * error to errorEventForProvider and compare the outcome, mostly as serialised JSON. The socket
 * tests tie the phrase lists to the wording the HTTP client really gives, so a change of that
 * wording shows up here.
 */
#include "app/ui/providers/provider_errors.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <nlohmann/json.hpp>

#include "api/errors.hpp"
#include "base/json.hpp"
#include "net/http/client.hpp"
#include "net/http/server.hpp"

namespace velunor::ui {
namespace {

const base::Context bg = base::Context::background();

// Makes an error that carries no HTTP status, so that the rules have just its text to go by.
base::Error text(std::string s) { return base::Error(std::move(s)); }

// Most cases pin one rule or the border between two. "unauthorized" from tarnik stays a raw
// message because tarnik is not among the key providers, and " OpenAI " shows that the id is
// trimmed and lowercased before the lookup.
TEST(ProviderErrors, EventsByRuleAndProvider) {
  const std::string openAIKey =
      "OpenAI needs a valid API key before this model can run. Save or update your OpenAI key and try again.";
  struct Case {
    const char* name;
    base::Error err;
    const char* provider;
    // Fields left out of an expected event stay empty and so are absent from its JSON; a rule that
    // starts to fill in Details or Code makes the comparison fail.
    responses::ErrorEvent want;
  } cases[] = {
      {"empty provider guessed from text", text("openrouter said 402"), "",
       {.Error = "Your OpenRouter credits are exhausted. Add credits or switch back to Tarnik to continue.",
        .Code = "openrouter_usage_limit_upgrade", .Details = "openrouter"}},
      {"empty provider, runner text", text("tarnik: usage limit reached"), " ",
       {.Error = "You've reached your Tarnik cloud usage limit. Upgrade your Tarnik plan or switch models to continue.",
        .Code = "tarnik_usage_limit_upgrade", .Details = "tarnik"}},
      {"key words only for key providers", text("unauthorized"), "tarnik",
       {.Error = "unauthorized", .Details = "tarnik"}},
      {"key words for OpenAI", text("Incorrect API key provided"), " OpenAI ",
       {.Error = openAIKey, .Code = "openai_unauthorized", .Details = "openai"}},
      {"unlisted provider limit", text("you hit a usage limit"), "googleai",
       {.Error = "You've reached your usage limit, please upgrade to continue.", .Code = "usage_limit_upgrade",
        .Details = "googleai"}},
      {"401 from the runner", api::AuthorizationError(401, "401 Unauthorized", "").toError().wrap("chat"),
       "velunorconnect",
       {.Error = "Could not verify your Velunor Connect sign-in. Please sign in and try again.",
        .Code = "velunorconnect_unavailable", .Details = "velunorconnect"}},
      {"401 for an unlisted provider", api::AuthorizationError(401, "401", "").toError(), "huggingface",
       {.Error = "Could not verify your cloud sign-in. Please sign in and try again.", .Code = "cloud_unauthorized",
        .Details = "huggingface"}},
      {"offline pull", text("pull model manifest: dial tcp: lookup registry: no such host"), "tarnik",
       {.Error = "Unable to download model. Please check your internet connection to download the model for offline "
                 "use.",
        .Code = "offline_download_error"}},
      {"pull prefix is case-sensitive", text("Pull model manifest: no such host"), "tarnik",
       {.Error = "The model runner cannot be reached at its address; it restarts by itself, so try again in a moment.",
        .Code = "runner_unreachable", .Details = "tarnik"}},
      {"pull that failed for another reason", text("pull model manifest: file does not exist"), "tarnik",
       {.Error = "pull model manifest: file does not exist", .Details = "tarnik"}},
      {"lost connection", text("read: operation timed out"), "claude",
       {.Error = "Connection lost", .Code = "turbo_connection_lost"}},
      {"anything else", text("model is busy"), "xai", {.Error = "model is busy", .Details = "xai"}},
  };
  for (const auto& c : cases) {
    auto got = errorEventForProvider(c.err, c.provider);
    // Comparing the written JSON covers the fields and their order at once and prints both lines
    // on a mismatch.
    EXPECT_EQ(base::json::write(got.toJson()), base::json::write(c.want.toJson())) << c.name;
  }
}

// Sets real payment errors against texts that merely contain the digits 402, as the ports 40213
// and 34021 do.
TEST(ProviderErrors, AStatusDecidesTheCreditRuleWhereOneIsCarried) {
  const std::string limit = "Claude AI hit a usage or billing limit. Check your Anthropic credits or switch providers to continue.";
  struct Case {
    const char* name;
    base::Error err;
    // Whether the credit rule should be the one that answers; the cases where it should not end in
    // different events.
    bool limited;
  } cases[] = {
      {"402 status", api::StatusError(402, "402 Payment Required", "no money").toError().wrap("Anthropic"), true},
      {"402 in a port of a 502", api::StatusError(502, "502 Bad Gateway", "upstream 127.0.0.1:40213 closed").toError(),
       false},
      {"phrase with another status", api::StatusError(400, "400", "Out of credits").toError(), true},
      {"402 in a plain text", text("stream error: status 402"), true},
      // A port is no payment status: a runner or provider gone is no credit limit.
      {"402 in a plain port", text("upstream 127.0.0.1:40213 closed"), false},
      {"402 in a quoted address", text(R"(Post "http://127.0.0.1:34021/api/chat": unexpected EOF)"), false},
      {"402 after a colon in words", text("status: 402"), true},
  };
  for (const auto& c : cases) {
    auto got = errorEventForProvider(c.err, "claude");
    // Compares the text alone, since the negative cases have no common result: the 502 keeps its
    // raw message, while the quoted address with "unexpected EOF" becomes an unreachable provider.
    EXPECT_EQ(got.Error == limit, c.limited) << c.name << ": " << got.Error;
  }
}

// Uses errors from the real client, so the phrases are checked against what it actually says for a
// refused connection and for a name that cannot be resolved.
TEST(ProviderErrors, RealTransportErrorsAreNetworkErrors) {
  http::Client client;
  // A closed ephemeral port.
  auto probe = http::Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(probe.has_value());
  // Port 0 lets the system choose a free port. Once the listener is closed nothing accepts there,
  // so a connection to this address is refused.
  std::string addr = probe->address();
  probe->close();
  auto refused = client.send(bg, {.url = "http://" + addr + "/api/pull"});
  ASSERT_FALSE(refused.has_value());
  // A label longer than 63 bytes fails in the resolver itself, so no query leaves the machine.
  auto unknown = client.send(bg, {.url = "http://" + std::string(64, 'a') + ".invalid/"});
  ASSERT_FALSE(unknown.has_value());

  for (const auto& err : {refused.error(), unknown.error()}) {
    EXPECT_TRUE(isNetworkError(err.message())) << err.message();
    // The prefix alone moves the same failure from the runner rule to the download rule, which
    // shows that their order matters.
    base::Error pull = err.rewrap("pull model manifest: " + err.message());
    EXPECT_EQ(errorEventForProvider(pull, "tarnik").Code, "offline_download_error") << err.message();
    EXPECT_EQ(errorEventForProvider(err, "tarnik").Code, "runner_unreachable") << err.message();
  }
  // The phrases are lower case and the match is case-sensitive, so capitals must not count.
  EXPECT_FALSE(isNetworkError("Connection Refused"));
}

// A peer that answers half a reply and hangs up, as a runner killed mid-answer does.
std::string hangUpError() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
  // back into the same struct for the URL below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  // Listening starts before the client runs, so its connection waits in the queue even if the
  // thread has not reached accept yet.
  EXPECT_EQ(::listen(fd, 1), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The peer needs its own thread because client.send blocks until the reply ends.
  std::thread peer([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    // The request is read before the socket is closed; closing with unread input can send a reset,
    // and the client would then report something other than an early end.
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    // Promises 100 bytes of body and delivers 11, so the connection ends 89 bytes short.
    std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"message\":";
    (void)::write(c, half.data(), half.size());
    ::close(c);
  });
  http::Client client;
  auto got = client.send(bg, {.method = "POST", .url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/chat"});
  // The thread uses fd, so it has to finish before the descriptor is closed.
  peer.join();
  ::close(fd);
  EXPECT_FALSE(got.has_value());
  return got ? std::string() : got.error().message();
}

TEST(ProviderErrors, TransportFailuresSayWhoWhereAndWhatToDo) {
  const std::string hungUp = hangUpError();
  // Makes sure the error really is of the hang-up kind; otherwise the first case below would fail
  // for a reason hard to see.
  ASSERT_NE(hungUp.find("unexpected EOF"), std::string::npos) << hungUp;
  // Names the address twice, but only the quoted one ends up in the message, cut down to scheme,
  // host and port.
  const std::string refused = R"(Post "http://127.0.0.1:46657/v1/chat/completions": dial tcp 127.0.0.1:46657: connect: connection refused)";
  struct Case {
    const char* name;
    std::string text;
    const char* provider;
    responses::ErrorEvent want;
  } cases[] = {
      {"runner killed mid-answer", hungUp, "tarnik",
       {.Error = "The model runner stopped while answering; it was restarted. Resend the message to try again.",
        .Code = "runner_stopped", .Details = "tarnik"}},
      {"runner not listening", R"(Post "http://127.0.0.1:11434/api/chat": dial tcp 127.0.0.1:11434: connect: connection refused)",
       "tarnik",
       {.Error = "The model runner cannot be reached at http://127.0.0.1:11434; it restarts by itself, so try again in a moment.",
        .Code = "runner_unreachable", .Details = "tarnik"}},
      {"provider down", refused, "openai",
       {.Error = "OpenAI cannot be reached at http://127.0.0.1:46657; check the address or try again.",
        .Code = "provider_unreachable", .Details = "openai"}},
      {"unlisted provider, unknown host", R"(Get "https://api.example.invalid/v1/models": dial tcp: lookup api.example.invalid: no such host)",
       "googleai",
       {.Error = "Google AI cannot be reached at https://api.example.invalid; check the address or try again.",
        .Code = "provider_unreachable", .Details = "googleai"}},
      {"no address in the text", "read tcp: connection reset by peer", "claude",
       {.Error = "Claude AI cannot be reached at its address; check the address or try again.",
        .Code = "provider_unreachable", .Details = "claude"}},
      // The earlier rules still decide first.
      {"a key refusal that names a port", "OpenAI request failed: Incorrect API key provided (127.0.0.1:46657)", "openai",
       {.Error = "OpenAI needs a valid API key before this model can run. Save or update your OpenAI key and try again.",
        .Code = "openai_unauthorized", .Details = "openai"}},
  };
  for (const auto& c : cases) {
    auto got = errorEventForProvider(text(c.text), c.provider);
    EXPECT_EQ(base::json::write(got.toJson()), base::json::write(c.want.toJson())) << c.name;
  }
  // "velunor" has no row in the table of texts, so its name comes from the second list, the one
  // for unlisted providers.
  EXPECT_EQ(unreachableInWords(refused, "velunor"),
            "Velunor's web service cannot be reached at http://127.0.0.1:46657; check the address or try again.");
  // A refusal in plain words is no transport failure, so the caller gets nothing and can show the
  // message itself.
  EXPECT_EQ(unreachableInWords("email or password is incorrect", "velunor"), std::nullopt);
}

TEST(ProviderErrors, EventLineOmitsEmptyCodeAndDetails) {
  EXPECT_EQ(base::json::write(responses::ErrorEvent{.Error = "a <b>"}.toJson()),
            R"({"eventName":"error","error":"a \u003cb\u003e"})");
  EXPECT_EQ(base::json::write(responses::ErrorEvent{.Error = "e", .Code = "c", .Details = "d"}.toJson()),
            R"({"eventName":"error","error":"e","code":"c","details":"d"})");
}

}  // namespace
}  // namespace velunor::ui

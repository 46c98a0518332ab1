/*
 * Pins the exact bytes and the flush behaviour of the JSON reply helpers.
 */
#include "app/ui/json_reply.hpp"

#include <gtest/gtest.h>

#include "app/ui/responses/chat_event.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

TEST(JsonReply, ErrorRepliesCarryTheirOwnStatus) {
  http::ResponseRecorder w;
  // True although the reply is a 403: the result speaks only of the write.
  EXPECT_TRUE(jsonError(w, 403, "Workspace <diff> is disabled."));
  EXPECT_EQ(w.code, 403);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  // The writer escapes "<" and ">", and one line feed ends the reply.
  EXPECT_EQ(w.body, "{\"error\":\"Workspace \\u003cdiff\\u003e is disabled.\"}\n");
}

TEST(JsonReply, EachStreamLineIsFlushedAsItIsWritten) {
  http::ResponseRecorder w;
  ASSERT_TRUE(writeStreamLine(w, responses::ChatEvent{.EventName = "chat", .Content = "hi"}.line()));
  // Without the flush a line could sit in a buffer until later ones arrive.
  EXPECT_TRUE(w.flushed);
  EXPECT_EQ(w.body, "{\"eventName\":\"chat\",\"content\":\"hi\"}\n");
}

}  // namespace
}  // namespace velunor::ui

/*
 * Checks that appending a chat list directly gives the same bytes as writing its value tree.
 */
#include "app/ui/responses/chats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::responses {
namespace {

TEST(ChatList, AppendedJsonIsTheWrittenValue) {
  ChatInfo plain{.ID = "chat-1", .Title = "Plans", .UserExcerpt = "What next?",
                 .CreatedAt = base::Time::fromUnix(1714557600, 0, 0),
                 .UpdatedAt = base::Time::fromUnix(1714557605, 120000000, 7200)};
  // Characters the writer escapes: HTML, quotes, controls, the line separators.
  ChatInfo escaped{.ID = "c<1>&", .Title = "T\xe2\x80\xa8\"\\", .UserExcerpt = "a\nb\tc\x01 \xc3\xa9"};
  // No entry, one, then three: this covers the empty array, the commas, escaped texts and a
  // default entry with empty texts and unset times.
  for (const auto& list : {ChatsResponse{}, ChatsResponse{{plain}}, ChatsResponse{{plain, escaped, ChatInfo{}}}}) {
    std::string out;
    list.appendJson(out);
    EXPECT_EQ(out, base::json::write(list.toJson()));
  }
}

}  // namespace
}  // namespace velunor::responses

// velunor_embed_text (cmake/embed_text.cmake): what the program holds is the file, byte for byte.
#include <gtest/gtest.h>

#include "app/tools/embedded_sample.hpp"
#include "app/tools/embedded_text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

TEST(EmbedText, KeepsTheFilesBytes) {
  struct Case {
    std::string file;
    std::string_view embedded;
  } cases[] = {
      // list separators, CMake variable forms, backslashes, quotes, CRLF, no final newline
      {std::string(VELUNOR_TESTDATA) + "/embed_sample.txt", embedded::tools_test::embed_sample_txt()},
      {std::string(VELUNOR_TESTDATA) + "/../scripts/velunor_helper.py", embedded::tools::velunor_helper_py()},
  };
  for (const auto& c : cases) {
    auto text = platform::readFile(c.file);
    ASSERT_TRUE(text) << c.file;
    EXPECT_EQ(c.embedded, *text) << c.file;
  }
}

}  // namespace
}  // namespace velunor::tools

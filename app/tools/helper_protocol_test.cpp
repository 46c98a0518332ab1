/*
 * Runs generated Python programs with a real interpreter and compares what they print with the
 * expected bytes. The literal test exercises pythonStringLiteral alone, while the fixture's tests
 * send scripts through helperProgram, first by way of runPythonJSONTool and then as a plain
 * command line with a payload file. The programs run in a temporary folder with a 20 second limit,
 * and they need an interpreter at the path in kPython.
 */
#include "app/tools/helper_protocol.hpp"

#include <gtest/gtest.h>

#include "app/tools/command.hpp"
#include "app/tools/python.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

const PythonCommand kPython{"/usr/bin/python3"};

TEST(PythonStringLiteral, PythonReadsBackTheSameText) {
  platform::TempDir tmp;
  for (std::string text : {std::string(""), std::string("plain"), std::string("quote \" and \\ backslash \\"),
                           std::string("lines\nand\r\ntabs\t"), std::string("bell \x07 esc \x1b del \x7f"),
                           std::string("héllo ✓"), std::string("'''\"\"\" {} %s \\n")}) {
    // Writing encoded bytes to sys.stdout.buffer avoids the locale's encoding and newline
    // translation, either of which could change the text before the comparison.
    std::string program = "import sys\nsys.stdout.buffer.write(" + pythonStringLiteral(text) + ".encode())\n";
    CommandRun run = runHiddenCommand(base::Context::background(), {kPython[0], "-c", program}, tmp.path(),
                                      std::chrono::seconds(20));
    ASSERT_FALSE(run.failed) << run.reason << run.output;
    EXPECT_EQ(run.output, text);
  }
}

// Gives each test a fresh folder and one call that wraps the script, runs it with the payload and
// hands back the parsed answer.
class HelperProtocol : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  base::Result<OJson> run(const std::string& script, const OJson& payload) {
    return runPythonJSONTool(base::Context::background(), kPython, tmp.path(), "velunor_protocol_test.py",
                             helperProgram(script), payload, 20);
  }
};

TEST_F(HelperProtocol, AnswersTheHandlersResultAsOneLine) {
  // The script's own run() and json names must not disturb the module's.
  auto res = run(R"py(import velunor_helper

run = None
json = None


def handle(payload):
    print("progress")
    return {"ok": True, "echo": payload["text"], "main": __name__}


if __name__ == "__main__":
    velunor_helper.run(handle)
)py",
                 {{"text", "héllo"}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ((*res)["echo"], "héllo");
  // The script must still see itself as the main program although the bootstrap ran ahead of it;
  // otherwise its closing guard would skip velunor_helper.run.
  EXPECT_EQ((*res)["main"], "__main__");
}

// The exact lines a helper prints, run as "python3 -c PROGRAM PAYLOAD".
TEST_F(HelperProtocol, OutputLines) {
  std::string payload = tmp.file("payload.json");
  ASSERT_TRUE(platform::writeFileAtomic(payload, R"({"text": "\u00e9"})"));
  const std::string handlers =
      "import velunor_helper\n\n\ndef echo(payload):\n    return {'ok': True, 't': payload['text']}\n\n\n"
      "def fails(payload):\n    raise ValueError('no good')\n\n\n"
      "def bare(payload):\n    raise KeyError()\n\n\n"
      "def missing(payload):\n    open('/nonexistent/in.png')\n\n\n";
  // Here `failed` is about the process: a handler's exception that the module catches is printed
  // as "ok": false, and the run still counts as successful.
  struct Case {
    std::string call, output;
    bool failed;
  } cases[] = {
      {"velunor_helper.run(echo)", "{\"ok\": true, \"t\": \"\\u00e9\"}\n", false},
      {"velunor_helper.run(echo, ensure_ascii=False)", "{\"ok\": true, \"t\": \"é\"}\n", false},
      {"velunor_helper.run(fails)", "{\"ok\": false, \"error\": \"no good\"}\n", false},
      {"velunor_helper.run(bare)", "{\"ok\": false, \"error\": \"KeyError\"}\n", false},
      {"velunor_helper.run(missing)", "{\"ok\": false, \"error\": \"No such file or directory: '/nonexistent/in.png'\"}\n",
       false},
      {"velunor_helper.run(fails, catch=False)", "", true},
  };
  for (const auto& c : cases) {
    CommandRun run = runHiddenCommand(base::Context::background(),
                                      {kPython[0], "-c", helperProgram(handlers + c.call + "\n"), payload},
                                      tmp.path(), std::chrono::seconds(20));
    EXPECT_EQ(run.failed, c.failed) << c.call << ": " << run.output;
    if (c.failed) {
      // A traceback also holds file names and positions, so only its closing message is looked
      // for.
      EXPECT_NE(run.output.find("ValueError: no good"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output) << c.call;
    }
  }
}

}  // namespace
}  // namespace velunor::tools

// The dialogs against a scripted stand-in for zenity, first on the search path: it records its
// arguments and answers as the test says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/dialog/dialog.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::dialog {
namespace {

// Puts a fake zenity in a temporary folder and talks to it through three files named by
// environment variables: the arguments it received, the text to print and the exit code. The
// dialog code under test still starts a real child process.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes one argument per line and overwrites the file on each run, so args() sees only the
    // latest dialog.
    std::string script = "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$DIALOG_ARGS\"\n"
                         "cat \"$DIALOG_ANSWER\"\n"
                         "exit $(cat \"$DIALOG_CODE\")\n";
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("zenity"), script, 0755));
    // The old PATH stays behind the temporary folder because the script itself needs cat.
    env_.set("PATH", dir_.path() + ":" + platform::getEnv("PATH"));
    env_.set("DIALOG_ARGS", dir_.file("args"));
    env_.set("DIALOG_ANSWER", dir_.file("answer"));
    env_.set("DIALOG_CODE", dir_.file("code"));
    // Gives every test a default answer, without which the script would have no files to read.
    answer("", 0);
  }

  // Sets what each later dialog prints and exits with, until the next call.
  void answer(const std::string& out, int code) {
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("answer"), out, 0644));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("code"), std::to_string(code), 0644));
  }

  std::vector<std::string> args() {
    auto text = platform::readFile(dir_.file("args"));
    if (!text) return {};
    std::string t = *text;
    // Drops the last line end, so that split does not return an extra empty argument.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return base::split(t, "\n");
  }

  platform::TempDir dir_{"velunor-dialog-"};
  // Declared after dir_, so it is destroyed first, while the folder still exists.
  platform::ScopedEnv env_;
};

TEST_F(Dialogs, SeveralFilesComeBackAsFullPathsInTheDialogsOrder) {
  // The blank in "a b.txt" shows that only the separator splits names.
  answer("/w/b.pdf\x1f/w/a b.txt\x1f/other/c.png\n", 0);
  auto got = File().Title("Select Files").Filter("Supported Files", {"pdf", "txt"}).LoadMultiple();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::string>{"/w/b.pdf", "/w/a b.txt", "/other/c.png"}));
  EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\x1f",
                                              "--title=Select Files",
                                              "--file-filter=Supported Files | *.[pP][dD][fF] *.[tT][xX][tT]"}));
  // A single choice comes without a separator, and with no setters called.
  answer("/w/only.md\n", 0);
  EXPECT_EQ(File().LoadMultiple().value(), std::vector<std::string>{"/w/only.md"});
}

TEST_F(Dialogs, CancelAndFailureAreTold) {
  answer("", 1);
  auto cancelled = File().LoadMultiple();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is(DialogCancelled()));
  EXPECT_EQ(cancelled.error().message(), "Cancelled");
  EXPECT_TRUE(Directory().Browse().error().is(DialogCancelled()));

  // Any code other than 0 and 1 is a failure, and the number must survive in DialogError.
  answer("", 5);
  auto failed = Directory().Title("Select Working Directory").Browse();
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().is(DialogCancelled()));
  ASSERT_NE(failed.error().as<DialogError>(), nullptr);
  EXPECT_EQ(failed.error().as<DialogError>()->code, 5);
}

TEST_F(Dialogs, AFolderIsChosenAndAnErrorBoxShowsItsTextAsItIs) {
  answer("/home/u/models\n", 0);
  auto got = Directory().Title("Select Model Directory").ShowHidden(true).StartDir("/home/u").Browse();
  EXPECT_EQ(got.value(), "/home/u/models");
  EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--directory", "--title=Select Model Directory",
                                              "--filename=/home/u/"}));
  // The empty title must turn into "Error", and the percent sign and tags must arrive unchanged.
  Message("100% <b>sure</b>").Title("").Error();
  EXPECT_EQ(args(), (std::vector<std::string>{"--error", "--no-markup", "--title=Error", "--text=100% <b>sure</b>"}));
}

TEST(DialogText, FilterAndAnswerParsing) {
  std::vector<std::string> many(41, "x");
  std::string f = filterArgument({"Supported Files", many});
  // One "*" per extension: 41 of them show that a long list stays whole within one entry.
  EXPECT_EQ(std::count(f.begin(), f.end(), '*'), 41);
  EXPECT_EQ(filterArgument({"D", {"pdf", "c++"}}), "D | *.[pP][dD][fF] *.[cC]++");

  struct Case {
    std::string out;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"\n", {}},
      {"/a/one file.txt\n", {"/a/one file.txt"}},
      {"/a/x\x1f/b/y", {"/a/x", "/b/y"}},
      {"/a/new\nline\n", {"/a/new\nline"}},
  };
  // The cases cover empty output, a lone line end, a missing final line end and a line end inside
  // a name.
  for (const auto& c : cases) EXPECT_EQ(parseMultipleFilenames(c.out), c.want) << c.out;
}

}  // namespace
}  // namespace velunor::dialog

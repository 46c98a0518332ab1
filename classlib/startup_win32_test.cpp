// Start-up, the message loop and the Win32 services of WSystem. The library starts once for the
// whole test program, as a program does.
#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <thread>

#include "gdiplus_win32.h"
#include "sorbel.h"
#include "wide_win32.h"

namespace {

// gtest runs SetUp once before the first test and TearDown once after the last, so the tests share
// one started library and whatever state an earlier test leaves in it.
class LibraryStart : public ::testing::Environment {
public:
  void SetUp() override {
    WSystem::startup("SorbelTests", GetModuleHandleW(nullptr), nullptr, "--flag", SW_SHOW, 0);
  }
  void TearDown() override { WSystem::shutdown(); }
};
// The initializer does the registering, before main runs; gtest owns the object and deletes it, so
// it must not be freed here.
const auto* const started = ::testing::AddGlobalTestEnvironment(new LibraryStart);

TEST(WSystemStartup, RegistersTheClassAndGathersTheFacts) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"SorbelTests", &wc));
  // The mask checks three style bits and ignores the rest, so further styles would not fail the
  // test.
  EXPECT_EQ(wc.style & 0x0B, 0x0Bu);

  const WSystemInfo& info = WSystem::getSystemInfo();
  EXPECT_EQ(info.getInstance(), GetModuleHandleW(nullptr));
  EXPECT_STREQ(info.getCommandLine(), "--flag");
  EXPECT_STREQ(info.getProgramName(), "SorbelTests");
  const std::string file(info.getProgramFilename());
  const std::string folder(info.getProgramDirectory());
  EXPECT_TRUE(file.ends_with("\\classlib_test.exe")) << file;
  // The directory comes without a trailing backslash, so the separator is added before comparing.
  EXPECT_EQ(folder + "\\classlib_test.exe", file);

  EXPECT_TRUE(sorbel::hasJpegEncoder());
  EXPECT_TRUE(sorbel::hasGifEncoder());

  TIME_ZONE_INFORMATION tz;
  ASSERT_NE(GetTimeZoneInformation(&tz), TIME_ZONE_ID_INVALID);
  char name[64];
  // A zone name of up to 31 UTF-16 units can need more than 63 bytes in UTF-8, so the expected
  // name goes through the same cut to 64 bytes.
  sorbel::utf16ToUtf8Cut(tz.StandardName, name, sizeof name);
  EXPECT_STREQ(info.getLocalTimeZone().getName(), name);
  EXPECT_EQ(info.getLocalTimeZone().getBias(), tz.Bias);

  const WDisplayDevice& primary = info.getPrimaryDisplayDevice();
  EXPECT_TRUE(primary.isPrimary());
  // With no listed devices the primary one carries fixed fallback names; otherwise its names
  // depend on the machine and are not compared.
  if (info.getDisplayDevices().size() == 0) {
    EXPECT_STREQ(primary.getDeviceName(), "display");
    EXPECT_STREQ(primary.getDescription(), "Primary Display");
  }
  EXPECT_STREQ(info.getDefaultFont().getName(), "MS Sans Serif");
  EXPECT_EQ(info.getDefaultFont().getHeight(), 8u);
  EXPECT_NE(static_cast<HFONT>(info.getDefaultFont()), nullptr);
  EXPECT_TRUE(WSystem::isCursorActive());

  WSystemInfo copy(info);
  EXPECT_EQ(copy.getDisplayDevices().size(), info.getDisplayDevices().size());
}

TEST(WSystemStartup, LongZoneNamesAreCutAtACharacterBoundary) {
  std::wstring name;
  // 31 * 2 = 62 bytes, which fits in 64 with the terminator.
  for (int i = 0; i < 31; ++i) name += L'\u00e9';  // two bytes each in UTF-8
  char out[64];
  sorbel::utf16ToUtf8Cut(name.c_str(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 62u);
  std::wstring emoji = L"abc";
  // 3 + 15 * 4 = 63 bytes plus the terminator fill the buffer exactly.
  for (int i = 0; i < 15; ++i) emoji += L"\U0001F600";  // four bytes, two units
  sorbel::utf16ToUtf8Cut(emoji.c_str(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 3u + 15 * 4);
  // One more character would need 65 bytes, so it is dropped and the length stays 63.
  sorbel::utf16ToUtf8Cut((emoji + L"x").c_str(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 63u);
}

TEST(WSystemLoop, ExitCodeEndsTheLoop) {
  // The exit request comes before the loop starts, so it must stay pending until messageLoop picks
  // it up and returns its code.
  WSystem::exit(3);
  EXPECT_EQ(WSystem::messageLoop(nullptr, 0), 3);
}

TEST(WSystemLoop, DialogSetKeepsOneEntryPerWindow) {
  HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  EXPECT_FALSE(WSystem::isDialogWindow(w));
  WSystem::addDialogWindow(w);
  // After a double add, one remove must be enough; a set that counted its entries would still
  // report the window.
  WSystem::addDialogWindow(w);
  EXPECT_TRUE(WSystem::isDialogWindow(w));
  WSystem::removeDialogWindow(w);
  EXPECT_FALSE(WSystem::isDialogWindow(w));
}

TEST(WSystemServices, LocaleAndCursor) {
  try {
    WSystem::setLocale("bogus");
    FAIL() << "accepted";
  } catch (const WSystemException& e) {
    EXPECT_EQ(e.getId(), -2);
    EXPECT_STREQ(e.getMessage(), "Cannot set country/locale to bogus");
  }
  EXPECT_NO_THROW(WSystem::setLocale("C"));

  // System cursors loaded with a null instance are shared, so equal handles mean the same cursor
  // and nothing has to be destroyed.
  EXPECT_EQ(WSystem::setCurrentCursor(WSystem::CURSOR_HAND), LoadCursor(nullptr, IDC_HAND));
  EXPECT_EQ(WSystem::getSystemInfo().getCurrentCursorHandle(), LoadCursor(nullptr, IDC_HAND));
  // An unknown id also replaces the stored handle with null instead of keeping the hand.
  EXPECT_EQ(WSystem::setCurrentCursor(7), nullptr);
  EXPECT_EQ(WSystem::getSystemInfo().getCurrentCursorHandle(), nullptr);
}

TEST(WSystemServices, FilesAndTheCurrentDirectory) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + "sorbel-\xc3\xa9t\xc3\xa9";  // UTF-8 name
  std::wstring wide(MAX_PATH, 0);
  ASSERT_TRUE(sorbel::utf8ToUtf16(folder.c_str(), wide.data(), MAX_PATH));
  // The result is ignored, so a folder left by an earlier run does no harm.
  CreateDirectoryW(wide.c_str(), nullptr);
  const std::string file = folder + "\\f.txt";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);  // (the ANSI name may differ; existsFile on it is checked below)

  EXPECT_TRUE(WSystem::existsFile(folder.c_str(), true));
  EXPECT_FALSE(WSystem::existsFile(folder.c_str(), false));
  EXPECT_FALSE(WSystem::existsFile((folder + "\\missing").c_str(), false));
  // 300 characters exceed MAX_PATH (260); the answer must be a plain false.
  EXPECT_FALSE(WSystem::existsFile(std::string(300, 'a').c_str(), false));

  WString before;
  WSystem::getCurrentDirectory(before);
  ASSERT_GT(before.length(), 0u);
  ASSERT_TRUE(WSystem::setCurrentDirectory(folder.c_str()));
  WString now;
  WSystem::getCurrentDirectory(now);
  EXPECT_EQ(std::string(now), folder);
  EXPECT_FALSE(WSystem::setCurrentDirectory((folder + "\\missing").c_str()));
  // Windows will not remove a directory that is the current one of a process, so the old one is
  // restored before the clean-up.
  ASSERT_TRUE(WSystem::setCurrentDirectory(before));
  DeleteFileA(file.c_str());
  RemoveDirectoryW(wide.c_str());
}

TEST(WSystemServices, CriticalSectionsTryWithoutBlocking) {
  CRITICAL_SECTION s;
  WSystem::initMutex(s);
  WSystem::enterMutex(s);
  bool other = true;
  // The try needs a second thread because a critical section lets its owner enter again. The flag
  // starts as true, so false proves that the try was refused.
  std::thread([&] { other = WSystem::tryEnterMutex(s); }).join();
  EXPECT_FALSE(other);
  WSystem::leaveMutex(s);
  std::thread([&] {
    other = WSystem::tryEnterMutex(s);
    // Only the owning thread may leave, so this happens inside the thread, before the section is
    // deleted.
    if (other) WSystem::leaveMutex(s);
  }).join();
  EXPECT_TRUE(other);
  WSystem::deleteMutex(s);

  uint64_t count = 0, frequency = 0;
  double scale = 0;
  EXPECT_TRUE(WSystem::getPerformanceCounter(count));
  EXPECT_TRUE(WSystem::getPerformanceFrequency(frequency));
  EXPECT_TRUE(WSystem::getPerformanceTimeScale(scale));
  EXPECT_DOUBLE_EQ(scale, 1.0 / static_cast<double>(frequency));
}

// Message boxes are answered from a second thread: a hook on this thread tells it which box
// came up.
HANDLE boxShown = nullptr;
HWND shownBox = nullptr;
// Keeps only the first window activated since shownBox was reset. The handle is stored before the
// event is set, so the waiting thread finds it ready. Passing the call on lets the activation
// proceed.
LRESULT CALLBACK watchBoxes(int code, WPARAM p1, LPARAM p2) {
  if (code == HCBT_ACTIVATE && shownBox == nullptr) {
    shownBox = reinterpret_cast<HWND>(p1);
    SetEvent(boxShown);
  }
  return CallNextHookEx(nullptr, code, p1, p2);
}

// showQuestion blocks this thread until the box closes, so the hook and the answering thread must
// both be in place before it is called.
bool askAndAnswer(UINT message, WPARAM answer) {
  boxShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  shownBox = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CBT, watchBoxes, nullptr, GetCurrentThreadId());
  std::thread answerer([&] {
    WaitForSingleObject(boxShown, INFINITE);
    // Posting queues the answer for the box's own message loop, so the answering thread does not
    // wait for it to be handled.
    PostMessageW(shownBox, message, answer, 0);
  });
  bool yes = WSystem::showQuestion(nullptr, "Proceed?", "Question");
  // The thread uses the event and refers to this function's parameters, so it must end before the
  // handle is closed and the function returns.
  answerer.join();
  UnhookWindowsHookEx(hook);
  CloseHandle(boxShown);
  return yes;
}

TEST(WSystemServices, QuestionsAnswerTrueOnlyForYes) {
  // WM_COMMAND with a button's id acts like a click on that button.
  EXPECT_FALSE(askAndAnswer(WM_COMMAND, IDNO));
  EXPECT_FALSE(askAndAnswer(WM_CLOSE, 0));
  EXPECT_TRUE(askAndAnswer(WM_COMMAND, IDYES));
}

}  // namespace

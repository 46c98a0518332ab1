// Threads, mutexes, semaphores and lockers; the stream adapter over a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "sorbel.h"
#include "stream_win32.h"

namespace {

// A thread body whose end the test controls: it can block until release is set, then return or
// throw one of two kinds of exception. The fields are atomic where the body writes them while the
// test may read them.
struct Body : WRunable {
  // A manual-reset event: once set it stays set, so it does not matter whether the body reaches
  // its wait before or after SetEvent.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set: the body may return
  bool waitForRelease = false;
  bool throwStd = false, throwOwn = false;
  std::atomic<int> priority{-99};
  std::atomic<int> runs{0};

  ~Body() override { CloseHandle(release); }
  void run() override {
    priority = GetThreadPriority(GetCurrentThread());
    ++runs;
    if (waitForRelease) WaitForSingleObject(release, INFINITE);
    if (throwStd) throw std::runtime_error("body failed");
    if (throwOwn) throw WThreadException("body failed", -5);
  }
};

TEST(WThread, ActiveFromStartUntilTheBodyHasEnded) {
  Body body;
  // Declared after the body, so it is destroyed first and the thread is finished with before its
  // runnable goes away.
  WThread t;
  ASSERT_TRUE(t.start(&body));
  EXPECT_TRUE(t.isActive());  // however short the body
  EXPECT_TRUE(body.isStarted());
  // The thread ends only after startRoutine() has lowered the count, so after a successful join
  // isActive() is sure to be false.
  ASSERT_TRUE(t.join(INFINITE));
  EXPECT_FALSE(t.isActive());
  EXPECT_EQ(body.runs, 1);
  ASSERT_TRUE(t.start(&body));  // a finished thread object starts again
  ASSERT_TRUE(t.join(INFINITE));
  EXPECT_EQ(body.runs, 2);
}

TEST(WThread, ASecondStartWhileRunningIsRefused) {
  Body body;
  body.waitForRelease = true;
  WThread t;
  ASSERT_TRUE(t.start(&body));
  Body other;
  // start() refuses before it touches its argument, so the second body is neither counted nor run.
  EXPECT_FALSE(t.start(&other));
  EXPECT_EQ(other.runs, 0);
  // Without this the body would never return and the endless join would hang.
  SetEvent(body.release);
  ASSERT_TRUE(t.join(INFINITE));
  EXPECT_FALSE(t.isActive());
}

TEST(WThread, PrioritySetBeforeStartApplies) {
  Body body;
  WThread t;
  // No body is active yet, so this only stores the value; start() must carry it past its own
  // close().
  t.setPriority(WThread::PRIORITY_BELOW_NORMAL);
  ASSERT_TRUE(t.start(&body));
  ASSERT_TRUE(t.join(INFINITE));
  // The body may run before the priority is applied; the handle shows it in any case.
  EXPECT_EQ(t.getPriority(), WThread::PRIORITY_BELOW_NORMAL);
}

TEST(WThread, SignalsAndWaits) {
  WThread idle;
  // The missing semaphore is found before the time is looked at; with a semaphore, zero would wait
  // for ever.
  EXPECT_FALSE(idle.wait(0));  // no semaphore yet

  Body body;
  body.waitForRelease = true;
  WThread t;
  ASSERT_TRUE(t.start(&body));
  // The semaphore starts at 0 and nobody has signalled, so the wait runs out after 10 ms.
  EXPECT_FALSE(t.wait(10));
  // The signalling thread has ended before the next wait begins. The semaphore keeps the count, so
  // wait(0) takes it and returns at once.
  std::thread([&] { t.signal(); }).join();
  EXPECT_TRUE(t.wait(0));
  SetEvent(body.release);
  ASSERT_TRUE(t.join(INFINITE));
}

// Runs once with a standard exception and once with the library's own. Exit code 0 shows that
// startRoutine() caught it and returned normally.
TEST(WThread, ThrowingBodiesEndNormally) {
  for (bool own : {false, true}) {
    Body body;
    body.throwStd = !own;
    body.throwOwn = own;
    WThread t;
    ASSERT_TRUE(t.start(&body));
    ASSERT_TRUE(t.join(INFINITE));
    // Starts at a value other than the expected 0, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeThread(t.getThreadHandle(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(t.isActive());
  }
}

TEST(WThread, KillTakesTheCountBack) {
  Body body;
  body.waitForRelease = true;
  WThread t;
  // Nothing has been started, so there is nothing to end and the answer is false.
  EXPECT_FALSE(t.kill());
  ASSERT_TRUE(t.start(&body));
  EXPECT_TRUE(t.kill());
  EXPECT_FALSE(t.isActive());
  EXPECT_FALSE(body.isRunning());
  // A successful kill() goes through close(), which nulls the handle.
  EXPECT_EQ(t.getThreadHandle(), nullptr);
}

TEST(WMutex, EnterFromASecondThreadFailsWhileHeld) {
  WMutex none;
  EXPECT_FALSE(none.enter(0));

  WMutex m;
  m.create(false);
  ASSERT_TRUE(m.enter(0));
  // Starts true, so the false expected below must come from enter().
  bool other = true;
  // A second thread is needed because a Win32 mutex lets its owner enter again.
  std::thread([&] { other = m.enter(0); }).join();
  EXPECT_FALSE(other);
  m.leave();
  // The thread that enters must also leave, since only the owner can release a mutex.
  std::thread([&] {
    other = m.enter(0);
    if (other) m.leave();
  }).join();
  EXPECT_TRUE(other);

  WMutex copy(m);  // its own handle on the same mutex
  EXPECT_NE(copy.getHandle(), m.getHandle());
  // Entered through the copy and refused through the original: two different handles, one mutex.
  ASSERT_TRUE(copy.enter(0));
  std::thread([&] { other = m.enter(0); }).join();
  EXPECT_FALSE(other);
  copy.leave();
}

TEST(WSemaphore, WaitsAnswerTrueOnlyWhenAcquired) {
  WSemaphore none;
  EXPECT_FALSE(none.wait(0));
  // One count: the first wait takes it, the second times out.
  WSemaphore s(1);
  EXPECT_TRUE(s.wait(10));
  EXPECT_FALSE(s.wait(10));
  s.signal();
  EXPECT_TRUE(s.wait(0));
  s.close();
  // The closed semaphore gives false at once; an open one without a count would block here for
  // ever.
  EXPECT_FALSE(s.wait(0));
}

TEST(WMutexLocker, ReleasesWhenTheScopeEndsByAnException) {
  CRITICAL_SECTION section;
  WSystem::initMutex(section);
  try {
    WMutexLocker locker(section);
    bool other = true;
    // Tried from another thread, because a critical section lets its owner enter again.
    std::thread([&] { other = WSystem::tryEnterMutex(section); }).join();
    EXPECT_FALSE(other);
    // Unwinding destroys the locker before the handler runs, so the section is free by the time it
    // is tried again.
    throw WThreadException("leaving", -1);
  } catch (const WException&) {
  }
  bool other = false;
  std::thread([&] {
    other = WSystem::tryEnterMutex(section);
    if (other) WSystem::leaveMutex(section);
  }).join();
  EXPECT_TRUE(other);
  WSystem::deleteMutex(section);

  WMutex m;
  m.create(false);
  {
    WMutexLocker locker(m);
    // Destroyed before the original and releases nothing; the original then leaves the mutex once.
    WMutexLocker copy(locker);  // holds nothing
  }
  std::thread([&] {
    other = m.enter(0);
    if (other) m.leave();
  }).join();
  EXPECT_TRUE(other);
}

class Streams : public ::testing::Test {
protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() / "sorbel-stream.bin").string();
    // The temporary stream closes at the end of the statement, so all ten bytes are written before
    // a test opens the file.
    std::ofstream(path, std::ios::binary) << "0123456789";
  }
  void TearDown() override { std::filesystem::remove(path); }
  // The stream owns its copy of the file; the original lets go of the handle.
  IStreamFile* over(unsigned long mode) {
    WFile file;
    file.open(path.c_str(), mode);
    IStreamFile* s = sorbelCreateStreamFile(file);
    file.setClosable(false);
    return s;
  }
  std::string path;
};

TEST_F(Streams, ReadWriteSeekAndStat) {
  IStreamFile* s = over(WFile::MODE_READ | WFile::MODE_WRITE);
  IStream* viaQuery = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IStream, reinterpret_cast<void**>(&viaQuery)), S_OK);
  EXPECT_EQ(viaQuery, s);
  // Gives back the reference that QueryInterface added, so that the final Release() can reach 0.
  viaQuery->Release();
  // Starts non-null, so the check below shows that a refused query clears the pointer.
  void* none = &none;
  EXPECT_EQ(s->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  char buf[16] = {};
  ULONG n = 99;
  EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  LARGE_INTEGER move{};
  // Two past the end of the ten bytes is position 12. Writing two bytes there makes the size 14,
  // so a read from 8 finds only 6 of the 16 asked for.
  move.QuadPart = 2;
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 12u);
  EXPECT_EQ(s->Write("ab", 2, &n), S_OK);
  EXPECT_EQ(n, 2u);
  move.QuadPart = 8;
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(s->Read(buf, 16, &n), S_OK);  // the end: what was there
  EXPECT_EQ(n, 6u);

  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, 14u);
  EXPECT_EQ(st.grfMode, 0x80000000u);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_TRUE(std::wstring(st.pwcsName).ends_with(L"sorbel-stream.bin"));
  // The name Stat() returns belongs to the caller, who must free it with the COM allocator.
  CoTaskMemFree(st.pwcsName);
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_GT(st.mtime.dwHighDateTime, 0u);

  ULARGE_INTEGER size{};
  EXPECT_EQ(s->SetSize(size), S_FALSE);
  EXPECT_EQ(s->Commit(0), S_FALSE);
  EXPECT_EQ(s->Release(), 0u);
}

TEST_F(Streams, FailuresAreNotReportedAsSuccess) {
  IStreamFile* s = over(WFile::MODE_READ);
  // The counts and the position start at 99 in this test, so the expected zeros must have been
  // written by the failing calls.
  ULONG n = 99;
  EXPECT_EQ(s->Write("x", 1, &n), STG_E_WRITEFAULT);
  EXPECT_EQ(n, 0u);
  LARGE_INTEGER move{};
  // A target before the start of the file, which the seek must refuse.
  move.QuadPart = -100;
  ULARGE_INTEGER at{};
  at.QuadPart = 99;
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), E_FAIL);
  EXPECT_EQ(at.QuadPart, 0u);
  s->Release();

  // A closed file fails to read and to describe itself.
  IStreamFile* closed = over(WFile::MODE_READ);
  closed->getFile().close();
  char buf[4];
  n = 99;
  EXPECT_EQ(closed->Read(buf, 4, &n), STG_E_READFAULT);
  EXPECT_EQ(n, 0u);
  STATSTG st{};
  EXPECT_EQ(closed->Stat(&st, STATFLAG_NONAME), E_FAIL);
  closed->Release();
}

}  // namespace

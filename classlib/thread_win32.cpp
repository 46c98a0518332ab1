/*
 * Wraps Win32 threads, mutexes, semaphores and critical sections in classes that close the kernel
 * handles they hold. WThread::start() passes a WRunable to startRoutine(), whose body runs on the
 * new thread. The runnable's activeCount, raised before the thread exists and lowered when the
 * body ends, decides what isActive(), kill() and setPriority() do. The thread keeps a bare pointer
 * to the runnable, so the caller must keep that object alive while the thread uses it. Copying a
 * thread, mutex or semaphore duplicates its handle: both objects act on one kernel object, yet
 * each closes its own handle.
 */
#include <windows.h>

#include <process.h>

#include "sorbel.h"

namespace {

// The highest count a LONG can hold, so that no lower limit makes a semaphore refuse a signal.
constexpr LONG kMaxCount = 2147483647;

// The result is a second handle to the same kernel object, to be closed separately. Null stays
// null, so objects without a handle can be copied too. DUPLICATE_SAME_ACCESS makes the zero access
// argument irrelevant.
HANDLE duplicate(HANDLE h) {
  if (h == nullptr) return nullptr;
  HANDLE copy = nullptr;
  HANDLE self = GetCurrentProcess();
  DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return copy;
}

// Takes the handle by reference and nulls it, so closing twice is harmless and the null tests
// elsewhere see it as gone.
void closeHandle(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

// True only when the object was acquired (an abandoned mutex counts).
bool waitFor(HANDLE h, DWORD ms) {
  DWORD r = WaitForSingleObject(h, ms);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WThread

// The start routine: the body, any exception discarded, then one fewer active.
unsigned __stdcall WThread::startRoutine(void* argument) {
  auto* r = static_cast<WRunable*>(argument);
  try {
    r->run();
  } catch (...) {
  }
  // This is the last use of the runnable here: once the count drops, isActive() can answer false.
  // An exception must not get this far up, because one that leaves a thread's start routine ends
  // the process.
  InterlockedDecrement(&r->activeCount);
  return 0;
}

WThread::WThread() : signalSemaphore(nullptr) { initialize(); }

WThread::WThread(const WThread& other) : signalSemaphore(nullptr) {
  initialize();
  copyFrom(other);
}

WThread& WThread::operator=(const WThread& other) {
  if (&other == this) return *this;
  closeHandle(threadHandle);
  closeHandle(signalSemaphore);
  copyFrom(other);
  return *this;
}

// Overwrites the handles without closing them, so a caller with open ones must close them first,
// as operator= does. The runnable's address is shared, which makes all copies read the same
// activeCount.
void WThread::copyFrom(const WThread& other) {
  threadId = other.threadId;
  threadHandle = duplicate(other.threadHandle);
  runable = other.runable;
  signalSemaphore = duplicate(other.signalSemaphore);
  priority = other.priority;
}

// Destroying the object ends a body that is still running, so join() first if it must finish.
// terminate() can throw through kill(), and an exception must not leave a destructor.
WThread::~WThread() {
  try {
    terminate();
  } catch (...) {
  }
  // After a normal terminate() this handle is already null; it is still open only if kill() threw
  // before reaching close().
  closeHandle(signalSemaphore);
}

void WThread::initialize() {
  threadId = 0;
  threadHandle = nullptr;
  runable = nullptr;
  priority = PRIORITY_NORMAL;
}

void WThread::close() {
  closeHandle(threadHandle);
  closeHandle(signalSemaphore);
  initialize();
}

// kill() closes the handles itself when it ends a running thread; when nothing was active they are
// closed here.
void WThread::terminate() {
  if (!kill()) close();
}

bool WThread::isActive() const { return runable != nullptr && runable->activeCount != 0; }

bool WThread::start(WRunable* r) {
  if (isActive()) return false;
  // close() resets the priority to normal, so a value set before the start is carried across it.
  Priority kept = priority;
  close();
  priority = kept;
  signalSemaphore = CreateSemaphoreW(nullptr, 0, kMaxCount, nullptr);
  r->started = false;
  runable = r;
  // Counted before the thread is created: a short body could otherwise count itself off first and
  // take the count below zero. If creation fails, the step is taken back below.
  InterlockedIncrement(&r->activeCount);
  unsigned id = 0;
  // _beginthreadex leaves the handle open for its caller to close, so join() can still wait on it
  // after the body has ended.
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, startRoutine, r, 0, &id));
  if (h == nullptr) {
    InterlockedDecrement(&r->activeCount);
    runable = nullptr;
    throw WThreadException("Cannot create new thread.", -1);
  }
  threadId = id;
  threadHandle = h;
  r->started = true;
  setPriority(priority);
  return true;
}

// Waits for the thread itself to end, not for a signal(). A timeout or a missing handle gives
// false, and the handle stays open afterwards.
bool WThread::join(unsigned long ms) {
  return threadHandle != nullptr && WaitForSingleObject(threadHandle, ms) == WAIT_OBJECT_0;
}

// Zero or less means wait without limit, so wait(0) is not a poll. The semaphore exists only once
// start() has made it; before that the answer is false at once.
bool WThread::wait(int ms) {
  if (signalSemaphore == nullptr) return false;
  return waitFor(signalSemaphore, ms < 1 ? INFINITE : static_cast<DWORD>(ms));
}

void WThread::signal() {
  if (signalSemaphore != nullptr) ReleaseSemaphore(signalSemaphore, 1, nullptr);
}

void WThread::suspend() { SuspendThread(threadHandle); }
void WThread::resume() { ResumeThread(threadHandle); }

// With no active body the value is only stored, and start() applies it later.
void WThread::setPriority(Priority p) {
  priority = p;
  if (isActive() && !SetThreadPriority(threadHandle, p))
    throw WThreadException("Cannot set the priority of thread.", -2);
}

// TerminateThread runs no destructors in the ended thread and releases no critical section it
// holds. The wait comes before the count is corrected, so the body can no longer change it. With a
// count of 1 the exchange makes it 0; if the body already made it 0, the loop does not run, so the
// count never goes below zero.
bool WThread::kill() {
  if (!isActive()) return false;
  if (!TerminateThread(threadHandle, 0)) throw WThreadException("Cannot kill thread.", -3);
  // The ended body never counts itself off: that is done here.
  WaitForSingleObject(threadHandle, INFINITE);
  // Unless the body got to count itself off just before the end.
  for (LONG n = runable->activeCount; n > 0; n = runable->activeCount)
    if (InterlockedCompareExchange(&runable->activeCount, n - 1, n) == n) break;
  close();
  return true;
}

// ---------------------------------------------------------------------------------------------
// WRunable

WRunable::WRunable() : started(false), activeCount(0) {}
WRunable::WRunable(const WRunable& other)
    : started(other.started), activeCount(other.activeCount), thread(other.thread) {}
WRunable& WRunable::operator=(const WRunable& other) {
  if (&other == this) return *this;
  started = other.started;
  activeCount = other.activeCount;
  thread = other.thread;
  return *this;
}
WRunable::~WRunable() = default;

// ---------------------------------------------------------------------------------------------
// WMutex, WSemaphore, WMutexLocker

WMutex::WMutex() : mutexHandle(nullptr) {}
WMutex::WMutex(bool) : mutexHandle(nullptr) {}
WMutex::WMutex(const WMutex& other) : mutexHandle(duplicate(other.mutexHandle)) {}
WMutex& WMutex::operator=(const WMutex& other) {
  if (&other == this) return *this;
  close();
  mutexHandle = duplicate(other.mutexHandle);
  return *this;
}
WMutex::~WMutex() { close(); }

// Keeps an existing mutex, and initialOwner then has no effect. The mutex has no name, so it is
// shared by duplicating the handle.
void WMutex::create(bool initialOwner) {
  if (mutexHandle == nullptr) mutexHandle = CreateMutexW(nullptr, initialOwner, nullptr);
}

// Only a negative time waits without limit; enter(0) is a poll, unlike WSemaphore::wait(0).
bool WMutex::enter(int ms) {
  return mutexHandle != nullptr && waitFor(mutexHandle, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
}

void WMutex::leave() { ReleaseMutex(mutexHandle); }
void WMutex::close() { closeHandle(mutexHandle); }

WSemaphore::WSemaphore() : semaphoreHandle(nullptr) {}
WSemaphore::WSemaphore(long initialCount) : semaphoreHandle(nullptr) { create(initialCount); }
WSemaphore::WSemaphore(const WSemaphore& other)
    : semaphoreHandle(duplicate(other.semaphoreHandle)) {}
WSemaphore& WSemaphore::operator=(const WSemaphore& other) {
  if (&other == this) return *this;
  close();
  semaphoreHandle = duplicate(other.semaphoreHandle);
  return *this;
}
WSemaphore::~WSemaphore() { close(); }

// Replaces any earlier semaphore, while copies made before keep their handles to the old one.
void WSemaphore::create(long initialCount) {
  close();
  semaphoreHandle = CreateSemaphoreW(nullptr, initialCount, kMaxCount, nullptr);
}

void WSemaphore::signal() {
  if (semaphoreHandle != nullptr) ReleaseSemaphore(semaphoreHandle, 1, nullptr);
}

// Any time below 1 waits without limit, so wait(0) returns at once only if a count is available or
// there is no semaphore.
bool WSemaphore::wait(int ms) {
  return semaphoreHandle != nullptr &&
         waitFor(semaphoreHandle, ms < 1 ? INFINITE : static_cast<DWORD>(ms));
}

void WSemaphore::close() { closeHandle(semaphoreHandle); }

WMutexLocker::WMutexLocker() : criticalSection(nullptr), mutex(nullptr) {}
WMutexLocker::WMutexLocker(CRITICAL_SECTION& s) : WMutexLocker() { lock(s); }
WMutexLocker::WMutexLocker(WMutex& m) : WMutexLocker() { lock(m); }
// A copy holds nothing, so the lock is released once, by the locker that took it.
WMutexLocker::WMutexLocker(const WMutexLocker&) : WMutexLocker() {}
WMutexLocker& WMutexLocker::operator=(const WMutexLocker&) { return *this; }

// Windows ties both kinds of lock to a thread, so a locker must be destroyed on the thread that
// locked it.
WMutexLocker::~WMutexLocker() {
  if (criticalSection != nullptr)
    LeaveCriticalSection(criticalSection);
  else if (mutex != nullptr)
    mutex->leave();
}

void WMutexLocker::lock(CRITICAL_SECTION& s) {
  EnterCriticalSection(&s);
  criticalSection = &s;
}

void WMutexLocker::lock(WMutex& m) {
  m.enter(-1);
  mutex = &m;
}

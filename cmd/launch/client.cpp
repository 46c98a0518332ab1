/*
 * Holds what the launcher needs to talk to its user: whether someone is at the terminal, where
 * messages go, and a yes/no prompt that reacts to a single key. The default policy follows from
 * the terminal check. The streams, that check and the model selectors are process-wide state that
 * can be replaced, each behind an atomic or a mutex.
 */
#include "cmd/launch/client.hpp"

#include <termios.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "envconfig/envconfig.hpp"
#include "platform/file.hpp"
#include "platform/terminal.hpp"

namespace velunor::launch {

namespace {

std::atomic<int> errTarget{platform::kStderrFd};
std::atomic<int> inTarget{platform::kStdinFd};
std::mutex interactiveMu;
// Unset means that the real terminal is checked.
std::optional<bool> interactiveOverride;
std::mutex selectorMu;
SingleModelSelector singleSel;
MultiModelSelector multiSel;

void writeFd(int fd, std::string_view data) { (void)platform::writeAll(fd, data); }

}  // namespace

LaunchPolicy defaultLaunchPolicy() {
  if (isInteractive()) return {LaunchConfirmMode::Ask, LaunchMissingModelMode::Ask};
  // With nobody there to answer, a missing model is an error instead of a question.
  return {LaunchConfirmMode::Never, LaunchMissingModelMode::Fail};
}

LauncherClient newLauncherClient(LaunchPolicy policy) {
  LauncherClient c;
  c.apiClient = api::Client{envconfig::Host(), nullptr};
  c.policy = policy;
  return c;
}

bool isInteractive() {
  {
    std::lock_guard lock(interactiveMu);
    if (interactiveOverride) return *interactiveOverride;
  }
  // Both ends are needed: with output piped to another program the user would not see the
  // question.
  return platform::isTerminal(platform::kStdinFd) && platform::isTerminal(platform::kStdoutFd);
}

int errFd() { return errTarget.load(); }

void writeErr(std::string_view text) { writeFd(errFd(), text); }

base::Result<bool> ConfirmPrompt(std::string_view question) { return confirmOn(inTarget.load(), errFd(), question); }

base::Result<bool> confirmOn(int inFd, int outFd, std::string_view question) {
  termios saved{};
  if (::tcgetattr(inFd, &saved) != 0) return base::fail(base::errnoError("tcgetattr", "standard input", errno));
  termios raw = saved;
  // Without ICANON a key arrives before Enter is pressed, and without ISIG Ctrl-C arrives as byte
  // 3 instead of a signal that could end the process with the terminal still changed.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  // Keeps Enter as byte 13, which the switch below expects; with ICRNL it would arrive as 10.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(inFd, TCSANOW, &raw) != 0) return base::fail(base::errnoError("tcsetattr", "standard input", errno));
  // The destructor puts the saved mode back on each return below, read errors included.
  struct Restore {
    int fd;
    termios mode;
    ~Restore() { ::tcsetattr(fd, TCSANOW, &mode); }
  } restore{inFd, saved};

  std::string prompt(question);
  prompt += " (\x1b[1my\x1b[0m/n) ";
  writeFd(outFd, prompt);
  for (;;) {
    char c = 0;
    auto n = platform::readSome(inFd, &c, 1);
    if (!n) return base::fail(base::errnoError("read", "standard input", n.error()));
    unsigned char b = static_cast<unsigned char>(c);
    // End of input is an error, not a "no"; looping on would spin, since each further read could
    // return at once.
    if (*n == 0) return base::fail("read standard input: end of input", base::ErrorKind::Other);
    switch (b) {
      case 3:
      // Byte 27 is Esc, but arrow keys usually send it first too, so they also answer "no".
      case 27:
      case 'N':
      case 'n':
        writeFd(outFd, "no\r\n");
        return false;
      case 13:
      case 'Y':
      case 'y':
        writeFd(outFd, "yes\r\n");
        return true;
      // Another key is ignored without repeating the question.
      default:
        break;
    }
  }
}

void setSelectors(SingleModelSelector single, MultiModelSelector multi) {
  std::lock_guard lock(selectorMu);
  singleSel = std::move(single);
  multiSel = std::move(multi);
}

const SingleModelSelector& singleModelSelector() {
  std::lock_guard lock(selectorMu);
  return singleSel;
}

const MultiModelSelector& multiModelSelector() {
  std::lock_guard lock(selectorMu);
  return multiSel;
}

namespace detail {
// A negative descriptor restores the standard stream, here and in the next function.
void setErrFdForTest(int fd) { errTarget = fd < 0 ? platform::kStderrFd : fd; }
void setInFdForTest(int fd) { inTarget = fd < 0 ? platform::kStdinFd : fd; }
void setInteractiveForTest(std::optional<bool> interactive) {
  std::lock_guard lock(interactiveMu);
  interactiveOverride = interactive;
}
}  // namespace detail

}  // namespace velunor::launch

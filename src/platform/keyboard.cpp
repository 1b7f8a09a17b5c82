#include "platform/keyboard.h"
#include "platform/platform_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// What standard input turned out to be. A stream that has ended, failed or
// was never open becomes None, and is not asked again.
enum class Source { Unknown, Terminal, Stream, None };

// Shortest time between two polls of standard input, after the first one.
constexpr long pollSpacingNanoseconds = 5'000'000;

// The signals that end the process by default and after which the terminal
// must be put back before the process goes.
constexpr int restoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int restoredSignalCount = sizeof restoredSignals / sizeof restoredSignals[0];

// What standard input is; found on first use.
Source source = Source::Unknown;
// The terminal settings found by keyboardBegin, put back on every way out.
struct termios savedSettings;
// Nonzero while the terminal runs with the settings of keyboardBegin.
volatile sig_atomic_t terminalChanged = 0;
// Whether restoreTerminal is registered to run at exit.
bool exitHookRegistered = false;
// Whether our signal handlers are in place.
bool handlersInstalled = false;
// The actions the signals had before our handlers, given back by keyboardEnd.
struct sigaction previousActions[restoredSignalCount];
// A byte read from standard input by keyboardHit and not yet taken by
// keyboardRead; -1 when none.
int pendingKey = -1;
// A byte read from the terminal after an Escape that did not begin a key
// sequence: the next keystroke, delivered before standard input is asked again.
int heldKey = -1;
// Whether standard input has been polled at all: the first poll is never skipped.
bool polledBefore = false;
// Keys that one check may take in a row, as many as a keyboard buffer holds.
constexpr int burstLimit = 15;
// Keys still allowed before the spacing applies again: a key just taken lets
// the next poll ask at once, so keys typed together (a key, then Escape) are
// all seen by one check, while an endless stream of bytes cannot hold it.
int burstLeft = burstLimit;
// Set when a key was just taken and the burst allows another at once.
bool askAtOnce = false;
// When standard input was last polled.
struct timespec lastPoll;
// The keystrokes of a test, zero-terminated, served instead of standard input.
const char* script = nullptr;
// The next keystroke of script.
const char* scriptNext = nullptr;

// Puts the saved terminal settings back. Safe in a signal handler. SIGTTOU
// is held back meanwhile, so that a process moved to the background can
// still undo its changes instead of being stopped.
void restoreTerminal() {
  if (terminalChanged == 0) return;
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  while (tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings) != 0 && errno == EINTR) {
  }
  terminalChanged = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

extern "C" void restoreTerminalAtExit() { restoreTerminal(); }

// Puts the terminal back, then lets the signal end the process as it would
// have without us: the default action runs when this handler returns.
extern "C" void restoreTerminalOnSignal(int signalNumber) {
  int savedErrno = errno;
  restoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = savedErrno;
}

// True when this process may change the terminal settings without being
// stopped: it is in the terminal's foreground process group, or the terminal
// is not its controlling terminal.
bool inForeground() {
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == -1 || foreground == getpgrp();
}

void findSource() {
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
    source = Source::None;
  } else if (isatty(STDIN_FILENO)) {
    source = Source::Terminal;
  } else {
    source = Source::Stream;
  }
}

void installHandlers() {
  if (handlersInstalled) return;
  struct sigaction action {};
  action.sa_handler = restoreTerminalOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : restoredSignals) sigaddset(&action.sa_mask, signalNumber);
  sigaddset(&action.sa_mask, SIGTTOU);
  for (int i = 0; i < restoredSignalCount; ++i) {
    sigaction(restoredSignals[i], nullptr, &previousActions[i]);
    // A signal the caller chose to ignore stays ignored.
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    sigaction(restoredSignals[i], &action, nullptr);
  }
  handlersInstalled = true;
}

void removeHandlers() {
  if (!handlersInstalled) return;
  for (int i = 0; i < restoredSignalCount; ++i) {
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    sigaction(restoredSignals[i], &previousActions[i], nullptr);
  }
  handlersInstalled = false;
}

// Nanoseconds from earlier to later.
long long elapsedNanoseconds(const struct timespec& earlier, const struct timespec& later) {
  return (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1'000'000'000LL +
         (later.tv_nsec - earlier.tv_nsec);
}

void readClock(struct timespec* now) {
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, now) != 0) clock_gettime(CLOCK_MONOTONIC, now);
}

// Asks standard input, without waiting, for one byte, and keeps it in
// pendingKey. False when no byte is waiting; the end of a pipe or file, or
// any failure, also stops all later asking.
// Reads one byte that is already waiting on the terminal, without waiting.
bool readWaitingByte(unsigned char* byte) {
  struct pollfd request {};
  request.fd = STDIN_FILENO;
  request.events = POLLIN;
  if (poll(&request, 1, 0) != 1 || (request.revents & POLLIN) == 0) return false;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

// A terminal sends the cursor and function keys as Escape followed at once by
// "[" or "O" and the rest of the sequence. Such a key is not Escape: its bytes
// are read and it is delivered as the key 0. A lone Escape stays Escape; a
// different byte waiting behind it is kept as the next key.
int terminalKeyAfterEscape() {
  constexpr int kEscapeByte = 27;
  constexpr int kLongestSequence = 16;
  unsigned char next;
  if (!readWaitingByte(&next)) return kEscapeByte;
  if (next == 'O') {
    readWaitingByte(&next);
    return 0;
  }
  if (next != '[') {
    heldKey = next;
    return kEscapeByte;
  }
  for (int i = 0; i < kLongestSequence && readWaitingByte(&next); ++i) {
    if (next >= 0x40 && next <= 0x7E) break;  // the final byte of the sequence
  }
  return 0;
}

bool askForKey() {
  if (heldKey >= 0) {
    pendingKey = heldKey;
    heldKey = -1;
    return true;
  }
  struct pollfd request {};
  request.fd = STDIN_FILENO;
  request.events = POLLIN;
  int ready;
  do {
    ready = poll(&request, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  if (ready < 0 || (request.revents & POLLNVAL) != 0) {
    source = Source::None;
    return false;
  }
  if ((request.revents & POLLIN) == 0) {
    // Hung up or failed with no data left.
    source = Source::None;
    return false;
  }
  // A background process that reads its terminal is stopped; it has no key.
  if (source == Source::Terminal && !inForeground()) return false;

  unsigned char byte;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) {
    pendingKey = (byte == 27 && source == Source::Terminal) ? terminalKeyAfterEscape() : byte;
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  // On a terminal without line buffering, 0 means no byte yet, unless the
  // terminal has hung up; on a pipe or a file, it is the end.
  if (got == 0 && source == Source::Terminal && (request.revents & POLLHUP) == 0) return false;
  source = Source::None;
  return false;
}

}  // namespace

void keyboardBegin() {
  if (source == Source::Unknown) findSource();
  if (source != Source::Terminal || terminalChanged != 0 || !inForeground()) return;
  struct termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  savedSettings = settings;
  if (!exitHookRegistered) exitHookRegistered = atexit(restoreTerminalAtExit) == 0;
  installHandlers();
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  // Marked first, so that a signal arriving during the change still restores.
  terminalChanged = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) terminalChanged = 0;
}

void keyboardEnd() {
  restoreTerminal();
  removeHandlers();
}

bool keyboardHit() {
  if (script != nullptr) return *scriptNext != '\0';
  if (pendingKey >= 0) return true;
  if (heldKey >= 0) return askForKey();
  if (source == Source::Unknown) findSource();
  if (source == Source::None) return false;

  struct timespec now;
  readClock(&now);
  if (!askAtOnce) {
    if (polledBefore && elapsedNanoseconds(lastPoll, now) < pollSpacingNanoseconds) return false;
    burstLeft = burstLimit;
  }
  askAtOnce = false;
  polledBefore = true;
  lastPoll = now;
  return askForKey();
}

int keyboardRead() {
  if (script != nullptr) {
    if (*scriptNext == '\0') return -1;
    return static_cast<unsigned char>(*scriptNext++);
  }
  if (pendingKey < 0) {
    if (source == Source::Unknown) findSource();
    if (source == Source::None || !askForKey()) return -1;
  }
  int key = pendingKey;
  pendingKey = -1;
  if (burstLeft > 0) {
    --burstLeft;
    askAtOnce = true;
  }
  return key;
}

void setKeyboardScript(const char* keys) {
  script = keys;
  scriptNext = keys;
}

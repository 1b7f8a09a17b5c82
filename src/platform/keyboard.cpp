#include "platform/keyboard.h"
#include "platform/key_pacing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Where keys come from: a terminal, or nowhere. A pipe or a file is never a
// keyboard: its bytes are data (a log piped in, the input of a shell loop).
enum class Source { Unknown, Terminal, None };

// Where keys come from; chosen once, before any file is opened.
Source source = Source::Unknown;
// The terminal's descriptor: standard input, or the controlling terminal
// opened by the program. Read by the signal handlers.
volatile sig_atomic_t keyFd = -1;
// The terminal settings found by keyboardBegin, put back on every way out.
struct termios savedSettings;
// Nonzero while the terminal runs with the settings of keyboardBegin.
volatile sig_atomic_t terminalChanged = 0;
// Whether restoreTerminal is registered to run at exit.
bool exitHookRegistered = false;
// Whether our signal handlers are in place.
bool handlersInstalled = false;
// For each signal we handle, the action it had before, given back by
// keyboardEnd.
bool handled[NSIG];
struct sigaction previousActions[NSIG];
// A byte read from the terminal by keyboardHit and not yet taken by
// keyboardRead; -1 when none.
int pendingKey = -1;
// A byte read from the terminal after an Escape that did not begin a key
// sequence: the next keystroke, delivered before the terminal is asked again.
int heldKey = -1;

// True for a signal whose default action ends the process (with or without a
// core file). Stopping, continuing and ignored-by-default signals leave the
// process in place, and SIGKILL cannot be caught.
bool endsTheProcess(int signalNumber) {
  switch (signalNumber) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT:
    case SIGBUS: case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE:
    case SIGALRM: case SIGTERM: case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF:
    case SIGSYS:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
#ifdef SIGPOLL
    case SIGPOLL:
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGEMT
    case SIGEMT:
#endif
      return true;
    default:
#ifdef SIGRTMIN
      return signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX;
#else
      return false;
#endif
  }
}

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
  while (tcsetattr(keyFd, TCSANOW, &savedSettings) != 0 && errno == EINTR) {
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

// True when this process may change the terminal settings and read keys
// without being stopped: it is in the terminal's foreground process group, or
// the terminal is not its controlling terminal.
bool inForeground() {
  pid_t foreground = tcgetpgrp(keyFd);
  return foreground == -1 || foreground == getpgrp();
}

// The controlling terminal, opened for reading keys, at a descriptor above
// the standard three (so that a closed standard input is never filled by
// it), or -1 when the process has none.
int openControllingTerminal() {
  int fd;
  do {
    fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = high;
  }
  if (fd >= 0 && isatty(fd) != 1) {
    close(fd);
    fd = -1;
  }
  return fd;
}

void chooseSource(bool standardInputIsData) {
  if (isatty(STDIN_FILENO) == 1) {
    // A terminal that is the log itself cannot also give keys.
    if (!standardInputIsData) keyFd = STDIN_FILENO;
  } else {
    keyFd = openControllingTerminal();
  }
  source = keyFd >= 0 ? Source::Terminal : Source::None;
}

void installHandlers() {
  if (handlersInstalled) return;
  struct sigaction action {};
  action.sa_handler = restoreTerminalOnSignal;
  sigfillset(&action.sa_mask);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    handled[signalNumber] = false;
    if (!endsTheProcess(signalNumber)) continue;
    if (sigaction(signalNumber, nullptr, &previousActions[signalNumber]) != 0) continue;
    // A signal the caller chose to ignore stays ignored, and one that a
    // handler of this process already takes care of keeps that handler.
    if (previousActions[signalNumber].sa_handler != SIG_DFL) continue;
    if (sigaction(signalNumber, &action, nullptr) == 0) handled[signalNumber] = true;
  }
  handlersInstalled = true;
}

void removeHandlers() {
  if (!handlersInstalled) return;
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (!handled[signalNumber]) continue;
    // Only where our handler is still in place: an action set meanwhile (a
    // signal the run chose to ignore) is not undone.
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 &&
        current.sa_handler == restoreTerminalOnSignal) {
      sigaction(signalNumber, &previousActions[signalNumber], nullptr);
    }
    handled[signalNumber] = false;
  }
  handlersInstalled = false;
}

// Nanoseconds of the monotonic clock.
long long readClock() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Reads one byte that is already waiting on the terminal, without waiting.
bool readWaitingByte(unsigned char* byte) {
  struct pollfd request {};
  request.fd = keyFd;
  request.events = POLLIN;
  if (poll(&request, 1, 0) != 1 || (request.revents & POLLIN) == 0) return false;
  ssize_t got;
  do {
    got = read(keyFd, byte, 1);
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

// Asks the terminal, without waiting, for one byte, and keeps it in
// pendingKey. False when no byte is waiting; a hang-up or any failure also
// stops all later asking.
bool askForKey() {
  if (heldKey >= 0) {
    pendingKey = heldKey;
    heldKey = -1;
    return true;
  }
  struct pollfd request {};
  request.fd = keyFd;
  request.events = POLLIN;
  int ready;
  do {
    ready = poll(&request, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  if (ready < 0 || (request.revents & POLLNVAL) != 0 || (request.revents & POLLIN) == 0) {
    // Hung up or failed with no key left.
    source = Source::None;
    return false;
  }
  // A background process that reads its terminal is stopped; it has no key.
  if (!inForeground()) return false;

  unsigned char byte;
  ssize_t got;
  do {
    got = read(keyFd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) {
    pendingKey = byte == 27 ? terminalKeyAfterEscape() : byte;
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  // Without line buffering, 0 means no byte yet, unless the terminal has hung up.
  if (got == 0 && (request.revents & POLLHUP) == 0) return false;
  source = Source::None;
  return false;
}

}  // namespace

void keyboardChooseSource(bool standardInputIsData) {
  if (source == Source::Unknown) chooseSource(standardInputIsData);
}

void keyboardBegin() {
  if (source == Source::Unknown) chooseSource(false);
  if (source != Source::Terminal || terminalChanged != 0 || !inForeground()) return;
  struct termios settings;
  if (tcgetattr(keyFd, &settings) != 0) return;
  savedSettings = settings;
  if (!exitHookRegistered) exitHookRegistered = atexit(restoreTerminalAtExit) == 0;
  installHandlers();
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  // Marked first, so that a signal arriving during the change still restores.
  terminalChanged = 1;
  if (tcsetattr(keyFd, TCSANOW, &settings) != 0) terminalChanged = 0;
}

void keyboardEnd() {
  restoreTerminal();
  removeHandlers();
}

bool keyboardHit() {
  if (keysScripted()) return scriptedKeyLeft();
  if (pendingKey >= 0) return true;
  if (heldKey >= 0) return askForKey();
  if (source == Source::Unknown) chooseSource(false);
  if (source == Source::None) return false;

  if (!pollAllowed(readClock())) return false;
  return askForKey();
}

int keyboardRead() {
  if (keysScripted()) return nextScriptedKey();
  if (pendingKey < 0) {
    if (source == Source::Unknown) chooseSource(false);
    if (source == Source::None || !askForKey()) return -1;
  }
  int key = pendingKey;
  pendingKey = -1;
  keyTaken();
  return key;
}

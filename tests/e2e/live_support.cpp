/*
 * Starts a program on pipes or on a new pseudo-terminal and steers it while a named pipe feeds it
 * the log. start() makes the descriptors and the process; the waiting loops then poll in small
 * steps against a deadline. Output gathers in one string whenever a method calls drain(), and
 * finish() takes the rest and collects the process. From then on ended_ keeps the process id from
 * being waited for or killed again by the destructor. LogFeed::open() needs the reading program to
 * be started already, while openFirst() does not.
 */
#include "e2e/live_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/e2e_support.h"

namespace {
using Clock = std::chrono::steady_clock;

// True for the system calls in which the program waits for its log: a read,
// or the poll with which it waits for data while it looks at the keyboard.
// (The keyboard's own polls do not wait.)
bool waitsForData(long number) {
#ifdef SYS_poll
  // Some Linux architectures have no poll system call, only ppoll, hence the guard.
  if (number == SYS_poll) return true;
#endif
  return number == SYS_read || number == SYS_ppoll;
}
}  // namespace

// The path must not exist yet, or mkfifo fails.
LogFeed::LogFeed(std::string path) : path_(std::move(path)) {
  if (mkfifo(path_.c_str(), 0600) != 0) setupFailure("mkfifo");
}

LogFeed::~LogFeed() { close(); }

bool LogFeed::open() {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // Opening a named pipe for writing without blocking fails with ENXIO while nobody has it open
    // for reading, so the loop tries again. A blocking open would hang for good if the program
    // never opened its log.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Clears O_NONBLOCK again, so that a later write waits on a full pipe instead of failing with
    // EAGAIN.
    if (fd_ >= 0) return fcntl(fd_, F_SETFL, 0) == 0;
    if (errno != ENXIO) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool LogFeed::openFirst() {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

// Loops because a write may take only part of the bytes or be interrupted by a signal. Once
// LiveRun has set SIGPIPE to be ignored, a reader that has gone shows up as false here.
bool LogFeed::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Counts the bytes still unread in the pipe. Zero means that they were taken, not that they have
// been processed, so waitUntilReading() also looks at what the program is doing.
bool LogFeed::drained() const {
  int waiting = 0;
  return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0;
}

void LogFeed::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

const char* nameOf(Keyboard keyboard) {
  switch (keyboard) {
    case Keyboard::pipe: return "pipe";
    case Keyboard::terminal: return "terminal";
    case Keyboard::controllingTerminal: return "controlling terminal, standard input a pipe";
  }
  return "?";
}

LiveRun::LiveRun(const std::vector<std::string>& args, const std::string& directory,
                 Keyboard keyboard, const std::vector<int>& ignored)
    : keyboard_(keyboard) {
  RunSetup setup = in(directory);
  setup.unset = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"};
  setup.ignored = ignored;
  start(binaryCommand(args), setup);
}

// The caller's setup is used as it stands; unlike the other constructor, this one removes no
// locale variables.
LiveRun::LiveRun(const std::vector<std::string>& command, const RunSetup& setup, Keyboard keyboard)
    : keyboard_(keyboard), watched_(false) {
  start(command, setup);
}

void LiveRun::start(const std::vector<std::string>& argv, RunSetup setup) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end the test
  int output[2] = {-1, -1};
  int input[2] = {-1, -1};
  ChildStreams streams;
  if (keyboard_ != Keyboard::pipe) {
    // O_NOCTTY keeps the test itself from acquiring the new terminal as its controlling terminal.
    keys_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keys_ < 0 || grantpt(keys_) != 0 || unlockpt(keys_) != 0) setupFailure("posix_openpt");
    const char* name = ptsname(keys_);
    // The slave side stays open here for the whole run: type() and settings() ask it, and on Linux
    // reading the master fails once no slave side is open.
    terminal_ = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (terminal_ < 0 || tcgetattr(terminal_, &settings) != 0) setupFailure("terminal");
    // With output processing on, the terminal would turn each "\n" into "\r\n" and the captured
    // bytes would differ from those written.
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    settings.c_lflag |= ECHO | ICANON | ISIG;
    if (tcsetattr(terminal_, TCSANOW, &settings) != 0) setupFailure("tcsetattr");
    before_ = settings;
    // Both names now hold one descriptor, which is why the destructor closes output_ only for a
    // pipe.
    output_ = keys_;
    streams = {terminal_, terminal_, -1, terminal_};
    if (keyboard_ == Keyboard::controllingTerminal) {
      if (pipe2(input, O_CLOEXEC) != 0) setupFailure("pipe");
      // Kept open and never written to, so the program's standard input gives neither data nor an
      // end of file.
      input_ = input[1];
      streams.input = input[0];
    }
  } else {
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) setupFailure("pipe");
    keys_ = input[1];
    output_ = output[0];
    streams = {input[0], output[1], -1, -1};
  }

  pid_ = startProcess(argv, setup, streams);
  // The child has its own copies by now. If the test kept the write end of the output open,
  // reading would never reach the end of file.
  if (keyboard_ == Keyboard::pipe) {
    ::close(input[0]);
    ::close(output[1]);
  } else if (keyboard_ == Keyboard::controllingTerminal) {
    ::close(input[0]);
  }
}

LiveRun::~LiveRun() {
  // Only a process not yet collected may be killed; after that its number could belong to another
  // process.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (keyboard_ == Keyboard::pipe && output_ >= 0) ::close(output_);
  if (keys_ >= 0) ::close(keys_);
  if (input_ >= 0) ::close(input_);
  if (terminal_ >= 0) ::close(terminal_);
}

bool LiveRun::type(const std::string& keys, bool signalKey) {
  if (::write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
  // Bytes on a pipe can be read at once, and a signal key does not wait as input, so there is
  // nothing to look for in these cases.
  if (keyboard_ == Keyboard::pipe || signalKey || !watched_) return true;
  // A terminal hands typed bytes on a little later. A program that polls
  // its keyboard may read them before they are ever seen waiting here, and
  // end at once (Escape): a program that has ended has had its keys, and the
  // caller's checks judge what it made of them.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int waiting = 0;
    if (ioctl(terminal_, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(keys.size())) {
      return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves the process to be collected by finish(). With WNOHANG the call also succeeds
    // while the program still runs, and only si_pid tells the two apart.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool LiveRun::waitUntilReading(const LogFeed& log) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const std::string syscallFile = "/proc/" + std::to_string(pid_) + "/syscall";
  while (Clock::now() < deadline) {
    if (log.drained()) {
      // Under an emulator the entry shows the emulator's own system call
      // numbers, not the program's.
      std::FILE* f = underEmulator() || !watched_ ? nullptr : std::fopen(syscallFile.c_str(), "r");
      if (f == nullptr) {
        // No way to look: give the program ample time instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
      }
      long number = -1;
      const int got = std::fscanf(f, "%ld", &number);
      std::fclose(f);
      // The entry starts with the number of the system call the process is blocked in. While it is
      // running the entry holds a word instead, no number is read and the loop looks again.
      if (got == 1 && waitsForData(number)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void LiveRun::send(int signalNumber) { kill(pid_, signalNumber); }

bool LiveRun::waitForOutput(const std::string& text) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (output_text_.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    // The end of the program counts only after a drain that found nothing, so output already
    // waiting is searched first.
    if (!drain(buffer, sizeof buffer, 10) && hasEnded()) return false;
  }
  return true;
}

bool LiveRun::hasEnded() const {
  // Once finish() has collected the process, waitid would fail and wrongly suggest that it still
  // runs.
  if (ended_) return true;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

termios LiveRun::settings() const {
  termios now{};
  tcgetattr(terminal_, &now);
  return now;
}

// Call it once: a second call skips the wait and decodes a status of 0.
int LiveRun::finish() {
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (!ended_) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    // A run past the deadline fails the test and is killed, which normally gives 128 + 9 = 137.
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the run did not end";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ended_ = true;
      break;
    }
    // Output has to be taken while waiting, since a program blocked on a full pipe or terminal
    // would never end.
    drain(buffer, sizeof buffer, 10);
  }
  // Whatever is still on its way.
  while (drain(buffer, sizeof buffer, 100)) {
  }
  return statusOf(status);
}

bool LiveRun::drain(char* buffer, std::size_t size, int waitMs) {
  pollfd fd = {output_, POLLIN, 0};
  // A hang-up without data counts as nothing to read, so the loop in finish() stops there too.
  if (poll(&fd, 1, waitMs) <= 0 || (fd.revents & POLLIN) == 0) return false;
  const ssize_t got = read(output_, buffer, size);
  if (got <= 0) return false;
  output_text_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Of the control characters only these three are compared; a change to another one goes unnoticed.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

std::string messageLine(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "message %05d", n);
  return text;
}

// Each line is 1 + 13 + 2 = 16 bytes, and 3750 of them make the 60000 bytes of the block. Changing
// the text of messageLine() changes this sum.
std::string firstBlock() {
  std::string block;
  for (int n = 1; n <= kFirstBlockLines; ++n) block += "\f" + messageLine(n) + "\r\n";
  return block;
}

// The first form feed also closes the report that the first block left in progress.
std::string secondBlock() { return "\fone more\r\n\ftwo more\r\n"; }

/*
 * Builds fixture files and Shift-JIS text, starts child processes and collects what they print and
 * how they end. runCommand makes the pipes, startProcess forks and sets up the child, and drain
 * then reads both outputs until they close, after which the child is reaped and statusOf turns its
 * wait status into one number. The parent must close its copies of the child's pipe ends before
 * draining, or the end of output would never arrive. A broken fixture aborts the whole test
 * program, while readFile reports failure to its caller as nullopt.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

std::string sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::abort();
  }
  // Large enough for any text: a character takes at least one byte in UTF-8 and at most two in
  // CP932. For "件", three bytes give a buffer of 10; two are written, outLeft is 8, and the resize
  // below keeps 2.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
    std::fprintf(stderr, "no Shift-JIS form for fixture text: %s\n", utf8.c_str());
    std::abort();
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

bool haveUtf8Locale() {
  // Only creates a locale object to see whether the system can; the locale of the test process
  // stays as it is.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  freelocale(utf8);
  return true;
}

int statusOf(int waitStatus) {
  // An exit status of 1 gives 1; a process ended by SIGINT, signal 2, gives 130.
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

void setupFailure(const char* what) {
  // Prints the text for the current errno, so call this directly after the call that failed.
  std::perror(what);
  std::abort();
}

ScratchDir::ScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kanvex-e2e-XXXXXX";
  // Replaces the six X's in the string itself, so pattern holds the real directory name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Takes the error instead of letting remove_all throw, since an exception leaving a destructor
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, because writing to a stream that is not open puts it in a
  // failed state.
  if (!out) {
    std::fprintf(stderr, "cannot write fixture %s\n", path.c_str());
    std::abort();
  }
}

std::optional<std::string> readFile(const std::string& path) {
  // With read(2), not a stream: a file of /proc whose thread has just ended
  // fails in the middle (ESRCH), which a stream reports by throwing.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file, so an empty file gives an empty string. A directory can be
    // opened but not read, and gives nullopt.
    if (got <= 0) {
      close(fd);
      if (got < 0) return std::nullopt;
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool exists(const std::string& path) {
  struct stat st;
  // Does not follow links, so a symbolic link counts as existing even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}



namespace {

// Waits on both outputs at once, so a child that fills one pipe is not held up while the other is
// being read. Input still unsent when both outputs have closed is dropped.
void drain(int outFd, int errFd, int inFd, const std::string& input, RunResult& result) {
  std::size_t sent = 0;
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    // A descriptor leaves the poll set once it is closed, so the slots shift; an index of -1 marks
    // a stream that is not in this round.
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outFd >= 0) { fds[n] = {outFd, POLLIN, 0}; outIndex = n++; }
    if (errFd >= 0) { fds[n] = {errFd, POLLIN, 0}; errIndex = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIndex = n++; }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto readInto = [&](int& fd, int index, std::string& sink) {
      // The end of a pipe may be reported as POLLHUP without POLLIN; the read then returns 0 and
      // the descriptor is closed.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fd);
        fd = -1;
      }
    };
    readInto(outFd, outIndex, result.output);
    readInto(errFd, errIndex, result.errors);
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(inFd, input.data() + sent, input.size() - sent);
      if (put > 0) sent += static_cast<std::size_t>(put);
      // A short write only moves sent forward. A child that has closed its input makes the write
      // fail, and the rest is given up.
      if (put <= 0 || sent == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
}

}  // namespace

pid_t startProcess(const std::vector<std::string>& args, const RunSetup& setup,
                   const ChildStreams& streams) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) setupFailure("fork");
  if (pid > 0) return pid;

  if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
  // The run sees only the locale its case gives it, whatever the test runner has.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
  for (const std::string& name : setup.unset) unsetenv(name.c_str());
  for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
  // Ignored signals stay ignored across exec, so each is reset before the case's own list is
  // applied. The signal mask is inherited too and is cleared below.
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) signal(signalNumber, SIG_DFL);
  for (const int signalNumber : setup.ignored) signal(signalNumber, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (streams.terminal >= 0) {
    // Only the leader of a session can take a controlling terminal, so the new session must come
    // first.
    setsid();
    if (ioctl(streams.terminal, TIOCSCTTY, 0) != 0) _exit(125);
  }
  if (setup.closeInput) {
    close(0);
  } else if (streams.input >= 0) {
    // The copy made by dup2 lacks the close-on-exec flag, so it survives execv while the original
    // pipe ends close.
    dup2(streams.input, 0);
  } else {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
  }
  if (streams.output >= 0) dup2(streams.output, 1);
  if (streams.errors >= 0) dup2(streams.errors, 2);
  execv(argv[0], argv.data());
  _exit(127);
}


RunResult runCommand(const std::vector<std::string>& argv, const RunSetup& setup) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  // Without close-on-exec the child would keep the write end of its own input pipe and never see
  // the end of its input.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      (setup.input && pipe2(inPipe, O_CLOEXEC) != 0)) {
    setupFailure("pipe");
  }

  // Small input is in the pipe before the program starts, so that its first
  // keyboard poll already sees it, as with `printf '\033' | Kanvex log.txt`.
  std::string pending = setup.input.value_or("");
  if (setup.input && pending.size() <= 4096) {
    if (write(inPipe[1], pending.data(), pending.size()) != static_cast<ssize_t>(pending.size())) {
      setupFailure("write");
    }
    // Leaves drain nothing to send, so it closes the input pipe at once. Until then, and so during
    // whileRunning, the child's input stays open.
    pending.clear();
  }

  const pid_t pid = startProcess(argv, setup, {inPipe[0], outPipe[1], errPipe[1], -1});
  close(outPipe[1]);
  close(errPipe[1]);
  if (setup.input) close(inPipe[0]);
  if (setup.whileRunning) setup.whileRunning(pid);

  RunResult result;
  // Set after the fork, and it stays set in the test process; writing to a child that has gone
  // then returns an error instead of ending the tests.
  signal(SIGPIPE, SIG_IGN);
  drain(outPipe[0], errPipe[0], setup.input ? inPipe[1] : -1, pending, result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = statusOf(status);
  return result;
}

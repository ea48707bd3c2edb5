#include "ui/core/child_process.h"

#include <mutex>

#include <QProcess>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lumiqo::ui {

#ifdef __linux__
namespace {

// The window's life line: a pipe whose write end only the window holds (close-on-exec), so its
// read end reaches end of file once the window has gone, however it went.
struct LifeLine {
  int read = -1;
  int write = -1;
  bool pidfds = false;  // the kernel hands out process file descriptors
};

const LifeLine& lifeLine() {
  static LifeLine line;
  static std::once_flag made;
  std::call_once(made, [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    line.read = ends[0];
    line.write = ends[1];
    const long self = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    if (self >= 0) {
      line.pidfds = true;
      ::close(static_cast<int>(self));
    }
  });
  return line;
}

// Closes every descriptor but `a` and `b` (either may be -1).
void closeAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  unsigned from = 0;
  for (int keep : {a, b}) {
    if (keep < 0) continue;
    if (static_cast<unsigned>(keep) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::syscall(SYS_close_range, from, ~0u, 0);
}

// The watcher of one child: a small process of its own, outside both families, that waits for
// the window's end or the child's, and on the window's end sends the child exactly one SIGTERM.
// (The kernel's parent-death signal comes once per thread of the window as its threads end; a
// second SIGTERM makes ffmpeg drop the file it is finishing.) Runs between fork and exec:
// system calls only.
[[noreturn]] void watch(int lifeRead, int child) {
  ::setsid();  // a terminal's signals to the window's group are not for the watcher
  closeAllBut(lifeRead, child);
  pollfd fds[2] = {{lifeRead, POLLIN, 0}, {child, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[1].revents == 0 && fds[0].revents != 0) ::syscall(SYS_pidfd_send_signal, child, SIGTERM, nullptr, 0);
  ::_exit(0);
}

}  // namespace
#endif

void tieToWindow([[maybe_unused]] QProcess& process) {
#ifdef __linux__
  const pid_t parent = ::getpid();
  const LifeLine& line = lifeLine();
  const int lifeRead = line.read;
  const bool watcher = line.read >= 0 && line.pidfds;
  // Runs in the child between fork and exec: async-signal-safe calls only.
  process.setChildProcessModifier([parent, lifeRead, watcher] {
    // The window blocks its stop signals until it watches them; the child must feel SIGTERM.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    if (!watcher) {
      // Without process descriptors: the kernel's parent-death signal (possibly more than once).
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      return;
    }
    if (::getppid() != parent) ::_exit(127);
    const pid_t self = ::getpid();
    // A helper forks the watcher and ends at once, so the watcher belongs to no one here.
    const pid_t helper = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (helper == 0) {
      const int child = static_cast<int>(::syscall(SYS_pidfd_open, self, 0));
      if (child < 0) ::_exit(1);
      const long forked = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
      if (forked == 0) watch(lifeRead, child);
      ::_exit(forked > 0 ? 0 : 1);
    }
    if (helper > 0) {
      int status = 0;
      while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Had the window ended meanwhile, the watcher would already have sent its signal; the check
    // below covers a window that ended before the watcher was there.
    if (::getppid() != parent) ::_exit(127);
  });
#endif
}

}  // namespace lumiqo::ui

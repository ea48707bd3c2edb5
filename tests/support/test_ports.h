// Ports for tests. A server a test starts listens on port 0 and the test reads the port it got
// (from the socket, or from the program's own output). A port is never picked by binding port 0
// and closing it again: that port is one of the machine's ephemeral ports, which any connection
// may take as its source port before the server binds it.
#pragma once

namespace lumiqo::test {

// A port for a program that must be told its port before it starts (a settings file, a command
// line): one of 20000-29999, below the ephemeral range, that no socket on the machine uses and no
// other test holds. The hold is a lock file per port, shared with the end-to-end harness
// (tests/e2e/harness.py), and ends with this object or with the process. Fails with
// std::runtime_error when every such port is taken.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  int lock_ = -1;
};

// A loopback port that refuses connections while this object lives: a socket bound to it that
// never listens holds it, so no other program can listen there meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  int socket_ = -1;
};

// The TCP port process `pid` listens on, read from its own sockets; 0 while it has none. For a
// server told to listen on port 0 that does not say which port it got.
int listeningPort(long pid);

}  // namespace lumiqo::test

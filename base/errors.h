// Failures of the engine. The type of a failure on a client's connection decides the status of
// the synthetic exchange that reports it: -1 by default, -2 for TLS handshakes, -3 for the body
// limit, -4 for sockets; a failing user script is -1 with its own reason phrase.
#pragma once

#include <stdexcept>
#include <string>

namespace lumiqo {

class ProxyException : public std::runtime_error {
 public:
  // `text` is the full text form (the report's body); `message` the short one (its reason).
  ProxyException(const std::string& text, std::string message)
      : std::runtime_error(text), message_(std::move(message)) {}
  explicit ProxyException(const std::string& text) : std::runtime_error(text), message_(text) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Malformed HTTP: a bad start line, header block, framing or chunk size.
class ParseException : public ProxyException {
 public:
  using ProxyException::ProxyException;
};

// A start line or header block beyond the engine's limits (its length or its number of lines):
// a client is answered 431.
class HeadTooLargeException : public ParseException {
 public:
  using ParseException::ParseException;
};

// The body reader's limit. Text form "ParserException{message: <message> source: null}".
class ParserException : public ProxyException {
 public:
  explicit ParserException(const std::string& message)
      : ProxyException("ParserException{message: " + message + " source: null}", message) {}
};

// A TLS handshake with the client or with the real server failed or timed out.
class TlsHandshakeException : public ProxyException {
 public:
  using ProxyException::ProxyException;
};

// A socket failed: refused or timed-out connect, reset, closed socket.
class SocketException : public ProxyException {
 public:
  using ProxyException::ProxyException;
};

// A peer took longer than its time-out: a request head not complete, an origin that does not start
// its answer. Reported as a socket failure.
class TimeoutException : public SocketException {
 public:
  using SocketException::SocketException;
};

// A target the client may not reach through the proxy (a device of the local network asking for
// this machine's loopback, say): the client is answered 403.
class ForbiddenTargetException : public ProxyException {
 public:
  using ProxyException::ProxyException;
};

// A user script ended with an error.
class ScriptError : public ProxyException {
 public:
  using ProxyException::ProxyException;
};

}  // namespace lumiqo

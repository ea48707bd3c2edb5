#include <gtest/gtest.h>

#include "base/errors.h"
#include "network/proxy_helper.h"

using namespace lumiqo;

// What a client and a failure report are told of a failure: its short reason, and a 502 whose
// Proxy-Status names the kind of failure with the reason as a quoted, printable text.
TEST(FailureAnswer, NamesTheKindAndTheReason) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* reason;
    const char* proxyStatus;
  };
  const std::vector<Case> cases = {
      {"untrusted certificate",
       std::make_exception_ptr(TlsHandshakeException(
           "TLS handshake with localhost failed: certificate verify failed: unable to get local issuer certificate "
           "(error:0A000086:SSL routines::certificate verify failed)",
           "certificate verify failed: unable to get local issuer certificate")),
       "certificate verify failed: unable to get local issuer certificate",
       "Lumiqo; error=tls_certificate_error; details=\"certificate verify failed: unable to get local issuer "
       "certificate\""},
      {"other handshake failure",
       std::make_exception_ptr(
           TlsHandshakeException("TLS handshake with a failed: wrong version number", "wrong version number")),
       "wrong version number", "Lumiqo; error=tls_protocol_error; details=\"wrong version number\""},
      {"refused connect",
       std::make_exception_ptr(SocketException("SocketException: Connection refused (port = 1)", "Connection refused")),
       "Connection refused", "Lumiqo; error=connection_refused; details=\"Connection refused\""},
      {"timed-out connect",
       std::make_exception_ptr(SocketException("SocketException: Connection timed out", "Connection timed out")),
       "Connection timed out", "Lumiqo; error=connection_timeout; details=\"Connection timed out\""},
      {"tunnel refused by an upstream proxy, quotes and controls in the reason",
       std::make_exception_ptr(ProxyException("a Proxy failed to establish tunnel", "HTTP/1.1 407 \"Auth\"\\\r\n")),
       "HTTP/1.1 407 \"Auth\"\\\r\n", "Lumiqo; error=proxy_internal_error; details=\"HTTP/1.1 407 \\\"Auth\\\"\\\\\""},
  };
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "/x");
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyHelper::failureReason(c.error), c.reason) << c.name;
    HttpResponse answer = ProxyHelper::failureAnswer(request, c.error);
    EXPECT_EQ(answer.status.code, 502) << c.name;
    EXPECT_EQ(answer.headers.get("Proxy-Status"), c.proxyStatus) << c.name;
    EXPECT_EQ(answer.headers.get("Connection"), "close") << c.name;
    EXPECT_EQ(answer.bodyAsString(), std::string(c.reason) + "\n") << c.name;
  }
}

// The reason travels with the report's response, also through its JSON form; answers a server
// gave carry none.
TEST(FailureAnswer, ReasonSurvivesTheJsonForm) {
  HttpResponse failed(HttpStatus{-2, "SSL handshake failed, please check the certificate"});
  failed.failureReason = "certificate verify failed: unable to get local issuer certificate";
  auto back = HttpResponse::fromJson(failed.toJson());
  EXPECT_EQ(back->failureReason, failed.failureReason);
  std::string written;
  failed.writeJson(written);
  EXPECT_EQ(Json::parse(written), failed.toJson());
  EXPECT_EQ(failed.detachedCopy()->failureReason, failed.failureReason);

  HttpResponse ok(HttpStatus::valueOf(200));
  EXPECT_FALSE(ok.toJson().contains("failureReason"));
  EXPECT_EQ(HttpResponse::fromJson(ok.toJson())->failureReason, "");
}

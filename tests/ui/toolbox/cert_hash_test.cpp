#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "network/util/file_util.h"
#include "support/process.h"
#include "ui/toolbox/cert_hash_model.h"
#include "ui/toolbox/cert_hash_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;
using namespace lumiqo::ui::widgets;

namespace {

// Certificates made by openssl, with the name openssl gives each.
struct Fixture {
  std::string pem;
  Bytes der;
  std::string name;  // openssl x509 -subject_hash_old, ".0"
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Fixture makeCertificate(const TempDir& dir, const std::string& subject, bool printableStrings) {
  const std::string key = (dir / "key.pem").string();
  const std::string pem = (dir / "cert.pem").string();
  const std::string der = (dir / "cert.der").string();
  std::vector<std::string> args = {"openssl", "req",  "-x509", "-utf8", "-newkey", "rsa:1024", "-nodes", "-keyout",
                                   key,       "-out", pem,     "-subj", subject,   "-days",    "1"};
  if (printableStrings) {
    const std::string config = (dir / "printable.cnf").string();
    files::writeAtomic(config, "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n");
    args.insert(args.begin() + 3, {"-config", config});
  }
  auto made = runProcess(args);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(runProcess({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der}).exitCode, 0);
  auto hash = runProcess({"openssl", "x509", "-in", pem, "-noout", "-subject_hash_old"});
  Fixture f;
  f.pem = files::readText(pem).value();
  std::string bytes = files::readText(der).value();
  f.der.assign(bytes.begin(), bytes.end());
  f.name = trimmed(hash.output) + ".0";
  return f;
}

class CertHash : public toolbox_test::PageTest {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    fixtures() = {makeCertificate(dir, "/C=DE/O=Acme/OU=One/OU=Two/CN=utf8.example", false),
                  makeCertificate(dir, "/C=US/O=Acme/OU=One/OU=Two/CN=printable.example", true),
                  makeCertificate(dir, "/CN=中文.example", false)};
  }
  static std::vector<Fixture>& fixtures() {
    static std::vector<Fixture> list;
    return list;
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    files::writeAtomic(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(CertHash, NamesEveryFormAsOpensslDoes) {
  ASSERT_EQ(fixtures().size(), 3u);
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // The PEM as it is, with blank lines around and between its lines, and with CR LF ends.
    std::string spaced = "\n\n  ";
    for (char c : f.pem) {
      spaced += c;
      if (c == '\n') spaced += "\n   \n";
    }
    std::string crlf;
    for (char c : f.pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {f.pem, spaced + "\n\n", crlf}) {
      EXPECT_EQ(cert_hash::getSubjectName(QString::fromStdString(text)), QString::fromStdString(f.name));
    }
    // DER bytes become a PEM text the reader takes.
    auto pem = cert_hash::tryDerFormat(f.der);
    ASSERT_TRUE(pem);
    EXPECT_TRUE(pem->startsWith("-----BEGIN X509 CRL-----\n"));
    EXPECT_EQ(cert_hash::getSubjectName(*pem), QString::fromStdString(f.name));
  }
  // Two certificates one after the other are not one certificate.
  EXPECT_FALSE(cert_hash::getSubjectName(QString::fromStdString(fixtures()[0].pem + fixtures()[1].pem)));
  EXPECT_FALSE(cert_hash::getSubjectName("not a certificate"));
  // What is no DER structure stays text, one character per byte.
  EXPECT_FALSE(cert_hash::tryDerFormat(Bytes{0x30, 0x82, 0x01}));
  EXPECT_FALSE(cert_hash::tryDerFormat(Bytes{'-', '-', '-', '-', '-'}));
  EXPECT_EQ(cert_hash::fileText(Bytes{0x30, 0xE9, 0x41}), QString::fromUtf8("0éA"));
  EXPECT_TRUE(cert_hash::tryDerFormat(Bytes{0xA0, 0x03, 0x02, 0x01}));
}

TEST_F(CertHash, ThePageNamesPastedAndChosenCertificates) {
  CertHashPage page(3, tools.context());
  show(page);
  auto* input = child<QPlainTextEdit>("input");
  auto* output = child<QPlainTextEdit>("output");
  const Fixture& printable = fixtures()[1];

  // Run with an empty input does nothing.
  act(page, {{"do", "press"}, {"button", "Run"}});
  EXPECT_TRUE(journal("toast").empty());
  EXPECT_EQ(output->toPlainText(), "");

  // A DER file fills the input with its PEM text and the output with the name at once.
  act(page, {{"do", "file"},
             {"path", write("printable.der", std::string(printable.der.begin(), printable.der.end())).string()}});
  act(page, {{"do", "press"}, {"button", "File"}});
  EXPECT_TRUE(input->toPlainText().startsWith("-----BEGIN X509 CRL-----"));
  EXPECT_EQ(output->toPlainText().toStdString(), printable.name);

  // Clear empties only the input.
  act(page, {{"do", "press"}, {"button", "Clear"}});
  EXPECT_EQ(input->toPlainText(), "");
  EXPECT_EQ(output->toPlainText().toStdString(), printable.name);

  // Two certificates: the red toast for 3 s, the output as it was.
  act(page, {{"do", "input"}, {"text", fixtures()[0].pem + fixtures()[2].pem}});
  act(page, {{"do", "press"}, {"button", "Run"}});
  EXPECT_EQ(journal("toast").back(), (Json{{"kind", "toast"}, {"text", "Decoding failed"}, {"ms", 3000}}));
  EXPECT_TRUE(Toast::shownOn(&window)->styleSheet().contains("#f44336"));
  EXPECT_EQ(output->toPlainText().toStdString(), printable.name);

  // A PEM file is text; a file under 4 bytes is text too (and no certificate).
  act(page, {{"do", "file"}, {"path", write("u.pem", fixtures()[2].pem).string()}});
  act(page, {{"do", "press"}, {"button", "File"}});
  EXPECT_EQ(input->toPlainText().toStdString(), fixtures()[2].pem);
  EXPECT_EQ(output->toPlainText().toStdString(), fixtures()[2].name);
  act(page, {{"do", "file"}, {"path", write("short.der", std::string("\x30\x01\xff", 3)).string()}});
  act(page, {{"do", "press"}, {"button", "File"}});
  EXPECT_EQ(input->toPlainText(), QString::fromLatin1("\x30\x01\xff", 3));
  EXPECT_EQ(journal("toast").size(), 2u);

  // A cancelled dialog changes nothing.
  act(page, {{"do", "file"}});
  act(page, {{"do", "press"}, {"button", "File"}});
  EXPECT_EQ(input->toPlainText(), QString::fromLatin1("\x30\x01\xff", 3));
  EXPECT_EQ(outputs(), (std::vector<std::string>{printable.name, fixtures()[2].name}));
}

}  // namespace

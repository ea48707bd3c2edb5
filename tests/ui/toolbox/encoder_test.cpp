#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "ui/app/multi_window.h"
#include "ui/widgets/toast.h"
#include "ui/toolbox/encoder_model.h"
#include "ui/toolbox/encoder_widget.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

enum class Way { encode, decode };

struct Case {
  EncoderType type;
  Way way;
  const char* input;
  std::optional<const char*> expected;  // nothing: the conversion fails
};

TEST(EncoderCodings, GiveThePagesAnswers) {
  const Case cases[] = {
      // Unicode escapes, upper-case digits accepted, pairs of escapes above U+FFFF.
      {EncoderType::unicode, Way::encode, "A€", R"(\u0041\u20ac)"},
      {EncoderType::unicode, Way::decode, R"(\u0041\u20ac)", "A€"},
      {EncoderType::unicode, Way::decode, R"(\u20AC)", "€"},
      {EncoderType::unicode, Way::encode, "😀", R"(\ud83d\ude00)"},
      {EncoderType::unicode, Way::decode, R"(\ud83d\ude00!)", "😀!"},
      {EncoderType::unicode, Way::decode, R"(a\u12 \u12g4 \x41)", R"(a\u12 \u12g4 \x41)"},
      // URL: the reserved characters stay, a blank and other letters become their UTF-8 bytes.
      {EncoderType::url, Way::encode, "a b/?=&", "a%20b/?=&"},
      {EncoderType::url, Way::encode, "!#$&'()*+,-./:;=?@_~", "!#$&'()*+,-./:;=?@_~"},
      {EncoderType::url, Way::encode, "é中%", "%C3%A9%E4%B8%AD%25"},
      {EncoderType::url, Way::decode, "%E4%B8%AD+%2f", "中+/"},
      {EncoderType::url, Way::decode, "中", std::nullopt},
      {EncoderType::url, Way::decode, "%zz", std::nullopt},
      {EncoderType::url, Way::decode, "%4", std::nullopt},
      {EncoderType::url, Way::decode, "%C3", std::nullopt},
      // Base64: padding added, dots dropped, line breaks refused, other bytes one character each.
      {EncoderType::base64, Way::encode, "A€", "QeKCrA=="},
      {EncoderType::base64, Way::decode, "QeKCrA", "A€"},
      {EncoderType::base64, Way::decode, "Qe.KC.rA==", "A€"},
      {EncoderType::base64, Way::decode, "QeKC\nrA==", std::nullopt},
      {EncoderType::base64, Way::decode, "QeKC rA==", std::nullopt},
      {EncoderType::base64, Way::decode, "Q", std::nullopt},
      {EncoderType::base64, Way::decode, "/4A=", "\u00ff\u0080"},
      // MD5 of zero bytes and of a text's UTF-8; no decoding.
      {EncoderType::md5, Way::encode, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {EncoderType::md5, Way::encode, "中", "aed1dfbc31703955e64806b799b67645"},
      {EncoderType::md5, Way::decode, "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(encoder::name(c.type)) + (c.way == Way::encode ? " encode " : " decode ") + c.input);
    const QString input = QString::fromUtf8(c.input);
    auto result = c.way == Way::encode ? encoder::encode(c.type, input) : encoder::decode(c.type, input);
    if (!c.expected) {
      EXPECT_FALSE(result) << result->toStdString();
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->toStdString(), *c.expected);
    }
  }
  // A lone surrogate has no UTF-8 form: URL encoding fails, the Unicode escape keeps it.
  const QString lone(QChar(0xD800));
  EXPECT_FALSE(encoder::urlEncode(lone));
  EXPECT_EQ(encoder::encodeToUnicode(lone).toStdString(), R"(\ud800)");
}

TEST(EncoderCodings, TypeNamesFallBackToUrl) {
  EXPECT_EQ(encoder::nameOf("base64"), EncoderType::base64);
  EXPECT_EQ(encoder::nameOf("md5"), EncoderType::md5);
  EXPECT_EQ(encoder::nameOf("sha1"), EncoderType::url);
  EXPECT_EQ(encoder::nameOf("Base64"), EncoderType::url);
  EncoderModel state(EncoderType::base64, "x");
  l10n::setActiveLanguage("en");
  EXPECT_EQ(state.title().toStdString(), "BASE64Encode");
  EXPECT_EQ(state.decodeLabel().toStdString(), "BASE64Decode");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(state.title().toStdString(), "BASE64编码");
  EXPECT_EQ(state.decodeLabel().toStdString(), "BASE64解码");
  l10n::setActiveLanguage("en");
}

class EncoderPage : public toolbox_test::PageTest {};

TEST_F(EncoderPage, StartsFromItsStartObject) {
  auto screen = multi_window::multiWindow(7, Json{{"name", "EncoderWidget"}, {"type", "sha1"}}, tools.context());
  auto* page = dynamic_cast<EncoderWidget*>(screen.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->state().type(), EncoderType::url);
  EXPECT_EQ(page->state().input, "");
  EXPECT_EQ(page->windowId(), 7);
  screen = multi_window::multiWindow(7, Json{{"name", "EncoderWidget"}, {"type", "base64"}, {"text", "aGk="}},
                                     tools.context());
  page = dynamic_cast<EncoderWidget*>(screen.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->state().type(), EncoderType::base64);
  EXPECT_EQ(page->state().input, "aGk=");
  // Without a type (or with one that is not text) the window cannot start.
  EXPECT_THROW(multi_window::multiWindow(7, Json{{"name", "EncoderWidget"}}, tools.context()), std::invalid_argument);
  EXPECT_THROW(multi_window::multiWindow(7, Json{{"name", "EncoderWidget"}, {"type", 1}}, tools.context()),
               std::invalid_argument);
}

TEST_F(EncoderPage, UnicodeEscapesAboveTheBasicPlaneReadBackEverywhere) {
  const QString text = QStringLiteral("Größe 😀 中文 𝄞");
  EncoderWidget page(EncoderType::unicode, 3, text, tools.context());
  show(page);
  auto* output = child<QPlainTextEdit>("output");
  ASSERT_NE(output, nullptr);
  act(page, {{"do", "press"}, {"button", "Encode"}});
  const QString escaped = output->toPlainText();
  EXPECT_TRUE(escaped.contains(R"(\ud83d\ude00)")) << escaped.toStdString();
  // A JSON reader and the page's own Decode give the text back.
  EXPECT_EQ(Json::parse("\"" + escaped.toStdString() + "\"").get<std::string>(), text.toStdString());
  const QJsonDocument doc = QJsonDocument::fromJson(("[\"" + escaped + "\"]").toUtf8());
  EXPECT_EQ(doc.array().at(0).toString(), text);
  act(page, {{"do", "input"}, {"text", escaped.toStdString()}});
  act(page, {{"do", "press"}, {"button", "Decode"}});
  EXPECT_EQ(output->toPlainText(), text);
}

TEST_F(EncoderPage, ConvertsCopiesAndEmptiesOnlyTheResultOnATabChange) {
  EncoderWidget page(EncoderType::unicode, 3, QStringLiteral("A€"), tools.context());
  show(page);
  auto* output = child<QPlainTextEdit>("output");
  auto* input = child<QPlainTextEdit>("input");
  ASSERT_TRUE(output && input);
  EXPECT_EQ(child<QLabel>("pageTitle")->text(), "UNICODEEncode");

  act(page, {{"do", "press"}, {"button", "Encode"}});
  EXPECT_EQ(output->toPlainText().toStdString(), R"(\u0041\u20ac)");
  act(page, {{"do", "press"}, {"button", "Copy"}});
  EXPECT_EQ(clipboard->toStdString(), R"(\u0041\u20ac)");
  EXPECT_EQ(toastText(), "Copied to clipboard");

  // A tab change empties the result, keeps the input, and relabels title and buttons.
  act(page, {{"do", "tab"}, {"name", "MD5"}});
  EXPECT_EQ(output->toPlainText(), "");
  EXPECT_EQ(input->toPlainText(), "A€");
  EXPECT_EQ(child<QLabel>("pageTitle")->text(), "MD5Encode");
  EXPECT_EQ(child<QPushButton>("encode")->text(), "MD5Encode");
  EXPECT_FALSE(child<QPushButton>("decode")->isVisible());

  act(page, {{"do", "tab"}, {"index", 2}});
  act(page, {{"do", "input"}, {"text", "%zz"}});
  act(page, {{"do", "tab"}, {"name", "URL"}});
  EXPECT_TRUE(child<QPushButton>("decode")->isVisible());
  act(page, {{"do", "press"}, {"button", "Decode"}});
  EXPECT_EQ(output->toPlainText(), "");
  EXPECT_EQ(toastText(), "Decoding failed");
  ASSERT_NE(Toast::shownOn(&window), nullptr);
  EXPECT_GE(Toast::shownOn(&window)->durationMs(), 3000) << "a failure stays to be read";

  // One output line per change of the result, as Copy would give it.
  EXPECT_EQ(outputs(), (std::vector<std::string>{R"(\u0041\u20ac)", ""}));
}

TEST_F(EncoderPage, FailuresSpeakTheActiveLanguage) {
  l10n::setActiveLanguage("zh");
  EncoderWidget page(EncoderType::url, 3, QStringLiteral("中"), tools.context());
  show(page);
  act(page, {{"do", "press"}, {"button", "Decode"}});
  EXPECT_EQ(toastText(), "解码失败");
  EXPECT_EQ(child<QPushButton>("decode")->text(), "URL解码");
}

}  // namespace

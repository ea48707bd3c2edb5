// The clipboard offer through its dialog: which texts are offered, and the page opened from it
// once the main server has stopped.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/shell_support.h"
#include "ui/widgets/dialogs.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/webcap/clipboard_offer.h"
#include "ui/shell/start_stop_control.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "ui/ui_support.h"
#include "ui/shell/webcap/webcap_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
using ui_test::exchange;
using ui_test::journalLines;

namespace {

class TextClipboard final : public Clipboard {
 public:
  explicit TextClipboard(QString& text) : text_(text) {}
  QString text() override { return text_; }
  void setText(const QString& text) override { text_ = text; }

 private:
  QString& text_;
};

class ClipboardOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    seams.setClipboard(std::make_unique<TextClipboard>(clip));
    journal::redirectForTests((dir / "journal").string());
    window.resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  void TearDown() override {
    for (auto* d : ModalDialog::openOn(&window)) d->finish(std::nullopt);
    ui_test::settle();
    journal::redirectForTests("");
  }
  // One resume of the application, as the home page runs it.
  ModalDialog* resume() {
    ClipboardOfferOptions options;
    options.onRead = [this](const QString& text) { last = text; };
    options.onOpen = [this](std::function<void(HandOverResult)> done) {
      ++stops;
      stopDone = std::move(done);
    };
    options.openPage = [this](QWidget*, const QString& url, const HandOverResult&) { opened << url; };
    return lumiqo::ui::shell::utils::onClipboardData(&window, seams.clipboard(), last, std::move(options));
  }

  TempDir dir;
  QString clip;
  Seams seams;  // the clipboard the offer reads
  QString last;
  int stops = 0;
  std::function<void(HandOverResult)> stopDone;
  QStringList opened;
  QWidget window;
};

}  // namespace

TEST_F(ClipboardOffer, NewTextWithTwoAddressesIsOfferedOnce) {
  clip = "first https://one.example.com/a then https://two.example.com/b";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ModalDialog::openOn(&window).size(), 1);
  QListWidget* list = clipboardOfferList(dialog);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "https://one.example.com/a");
  EXPECT_EQ(list->item(1)->text(), "https://two.example.com/b");
  EXPECT_EQ(list->currentRow(), 0);
  ui_test::settle();
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(last, clip);
  auto lines = journalLines(dir / "journal", "clipboard");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"kind\":\"clipboard\",\"urls\":[\"https://one.example.com/a\",\"https://two.example.com/b\"]}");

  // A click beside the dialog leaves it open.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(dialog, &press);
  EXPECT_FALSE(dialog->finished());
  // Its close button closes it, and nothing opens.
  auto* close = dialog->card()->findChild<QToolButton*>("close");
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_TRUE(dialog->finished());
  EXPECT_EQ(stops, 0);

  // Back again without a new copy: no dialog.
  ui_test::settle();
  EXPECT_EQ(resume(), nullptr);
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty());
  // No text, or text without an address: no dialog, though the text is remembered.
  clip = "";
  EXPECT_EQ(resume(), nullptr);
  clip = QString::fromUtf8("只是文字");
  EXPECT_EQ(resume(), nullptr);
  EXPECT_EQ(last, clip);
  EXPECT_EQ(journalLines(dir / "journal", "clipboard").size(), 1u);
}

TEST_F(ClipboardOffer, EnterPicksTheCurrentAddressOnceTheMainServerHasStopped) {
  clip = "https://one.example.com/a https://two.example.com/b";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  QListWidget* list = clipboardOfferList(dialog);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(list, &down);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(list, &enter);
  EXPECT_TRUE(dialog->finished());
  EXPECT_EQ(stops, 1);
  // The page waits for the stop.
  EXPECT_TRUE(opened.isEmpty());
  stopDone(HandOverResult{true, 9099});
  EXPECT_EQ(opened, QStringList{"https://two.example.com/b"});
}

TEST_F(ClipboardOffer, AMainServerThatRunsOnOpensNoPage) {
  clip = "https://one.example.com/a";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  clipboardOfferList(dialog)->item(0)->setSelected(true);
  Q_EMIT clipboardOfferList(dialog)->itemClicked(clipboardOfferList(dialog)->item(0));
  ASSERT_EQ(stops, 1);
  stopDone(HandOverResult{false, 9099});
  EXPECT_TRUE(opened.isEmpty());
}

// ---- the hand-over and the page's own server ----

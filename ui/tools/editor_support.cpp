#include "ui/tools/editor_support.h"

#include <algorithm>
#include <stdexcept>

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QTimer>

#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/testing/test_journal.h"
#include "l10n/app_localizations.h"
#include "l10n/texts_editors.h"
#include <nlohmann/json.hpp>

namespace lumiqo::ui::tools {

using namespace widgets;
using namespace windows;

namespace journal = testing::journal;

namespace {
const char* kEnglishLabel = "lumiqoEnglishLabel";

std::optional<bool>& pendingConfirmation() {
  static std::optional<bool> answer;
  return answer;
}

ModalDialog* lastOpenDialog(QWidget* window) {
  QList<ModalDialog*> open = ModalDialog::openOn(overlayHost(window));
  return open.isEmpty() ? nullptr : open.back();
}

// Where a scripted action looks: the card of the dialog opened last, else the window.
QWidget* actionScope(QWidget* window) {
  QWidget* scope = nullptr;
  if (ModalDialog* dialog = lastOpenDialog(window)) scope = dialog->card();
  if (!scope && window) scope = window->window();
  if (!scope) throw std::runtime_error("the window is gone");
  return scope;
}
}  // namespace

// ---- prompts ----

void WidgetPrompts::confirm(const QString& content, std::function<void(bool)> answer) {
  if (!context_) {
    if (answer) answer(false);  // the screen is gone: nobody to ask
    return;
  }
  ConfirmDialogOptions options;
  options.content = content;
  auto done = std::make_shared<std::function<void(bool)>>(std::move(answer));
  auto future = showConfirmDialog(context_.data(), options);
  auto* watcher = new QFutureWatcher<std::optional<bool>>();
  QObject::connect(watcher, &QFutureWatcher<std::optional<bool>>::finished, watcher, [watcher, done] {
    const QFuture<std::optional<bool>> result = watcher->future();
    const bool yes = result.resultCount() > 0 && result.result() == true;
    watcher->deleteLater();
    if (*done) (*done)(yes);
  });
  watcher->setFuture(future);
  // A scripted answer waiting for this dialog.
  if (auto scripted = editor_actions::takeConfirmationAnswer()) {
    QPointer<QWidget> host(context_);
    const bool accept = *scripted;
    QTimer::singleShot(0, watcher, [host, accept] { editor_actions::answerConfirmation(host.data(), accept); });
  }
}

std::optional<std::filesystem::path> WidgetPrompts::openFile(const QStringList& extensions) {
  return dialogs_.chooseFile(context_ ? context_->window() : nullptr, extensions);
}

std::optional<std::filesystem::path> WidgetPrompts::saveFile(const QString& proposedName) {
  return dialogs_.chooseSaveFile(context_ ? context_->window() : nullptr, proposedName);
}

void WidgetPrompts::toast(const QString& text, bool top) {
  if (!context_) return;  // only while the screen is shown
  Toast* shown = Toast::show(context_.data(), text);
  if (top && shown && shown->parentWidget())
    shown->move(shown->x(), std::max(24, shown->parentWidget()->height() / 12));
}

void WidgetPrompts::toastFailure(const QString& text) {
  if (context_) Toast::show(context_.data(), text, Toast::kErrorMs);
}

// ---- scripted answers ----

namespace editor_actions {

void answerConfirmation(QWidget* window, bool accept) {
  QList<ModalDialog*> open = ModalDialog::openOn(overlayHost(window));
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if ((*it)->card() && (*it)->card()->objectName() == QLatin1String("confirmDialog")) {
      (*it)->finish(accept);
      return;
    }
  }
  pendingConfirmation() = accept;
}

std::optional<bool> takeConfirmationAnswer() {
  std::optional<bool> answer = pendingConfirmation();
  pendingConfirmation().reset();
  return answer;
}

void pressButton(QWidget* window, const QString& englishLabel) {
  QWidget* scope = actionScope(window);
  for (QAbstractButton* button : scope->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(scope)) continue;
    QString label = button->property(kEnglishLabel).toString();
    if (label.isEmpty()) label = button->text();
    label.remove(QLatin1Char('&'));
    if (label.trimmed() != englishLabel) continue;
    if (!button->isEnabled()) throw std::runtime_error("the button \"" + englishLabel.toStdString() + "\" is disabled");
    button->click();
    return;
  }
  throw std::runtime_error("no button \"" + englishLabel.toStdString() + "\"");
}

void focusField(QWidget* window, const QString& objectName) {
  QWidget* scope = actionScope(window);
  for (QWidget* field : scope->findChildren<QWidget*>(objectName)) {
    if (!field->isVisibleTo(scope)) continue;
    field->window()->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    return;
  }
  throw std::runtime_error("no field \"" + objectName.toStdString() + "\"");
}

}  // namespace editor_actions

void setEnglishLabel(QWidget* button, const QString& english) { button->setProperty(kEnglishLabel, english); }

QString englishOf(const l10n::Text& text) {
  return QString::fromUtf8(text.en.data(), static_cast<int>(text.en.size()));
}

}  // namespace lumiqo::ui::tools

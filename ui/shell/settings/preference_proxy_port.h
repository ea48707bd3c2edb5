// The port dialog: the port on which the main proxy server listens, with an entry that checks
// what is typed, a random port, eight recommended ports and Done, which stores the port in the
// proxy configuration. The search bar restarts a running server on the new port once the dialog
// has closed.
//
// One range holds for the entry's check, Done and the range text: 1024 to 65535, both ends
// included; the random port is drawn from it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/widgets/dialogs.h"
#include "ui/shell/shutdown_coordinator.h"

class QLabel;

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

namespace utils {
// A random port of the dialog's range, 1024 to 65535, from a fresh generator.
int randomPort();
}  // namespace utils

// The dialog's rules, apart from its widgets.
class PreferenceProxyPortModel {
 public:
  static constexpr std::array<int, 8> kRecommendedPorts{6677, 6688, 6699, 7799, 8899, 9966, 9977, 9999};
  static constexpr int kMinPort = 1024, kMaxPort = 65535;

  // First show: the configured port in the entry, its recommended button on (none when it is
  // not among them).
  explicit PreferenceProxyPortModel(int configuredPort);

  int storedPort = 9099;
  QString portText;
  std::vector<bool> selections;

  // The entry's error text for `text`: "" when it is a port of the range.
  static QString validatePort(const QString& text);
  // A recommended button: its port into the entry, this button on and the others off.
  void select(std::size_t index);
  // The random button: a random port into the entry (the selection stays as it was).
  void randomPort();

  enum class DoneResult { nothing, refused, closed };
  struct Done {
    DoneResult result = DoneResult::nothing;
    std::optional<int> write;  // the port to store, when it differs from the configured one
  };
  // Done: nothing for an entry that is no number; refused outside the range (the entry's check
  // says so too); else the port is kept in storedPort and the dialog closes.
  Done done(int configuredPort);
};

// The entry: digits only, centred and bold, with its error text under it.
class PortNumberTextField : public QWidget {
  Q_OBJECT

 public:
  explicit PortNumberTextField(QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  QString errorText() const;
  // Texts put in by the buttons are not checked: an earlier error stays.
  void setTextUnchecked(const QString& text);

 signals:
  void textChanged(const QString& text);

 private:
  void validate(const QString& text);
  QLineEdit* edit_;
  QLabel* error_;
};

// A recommended port: a plain button that shows whether it is on.
class SelectableButton : public QPushButton {
  Q_OBJECT

 public:
  SelectableButton(const QString& text, std::function<void()> onPressed, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 private:
  bool selected_ = false;
};

class PreferenceProxyPort : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  // Reads the configured port, then opens the dialog over the window of `context` (a click
  // beside it does not close it). `opened` gets the dialog.
  static void show(QWidget* context, EngineHandle& engine, std::function<void(widgets::ModalDialog*)> opened = {});

  PreferenceProxyPort(EngineHandle& engine, int configuredPort, QWidget* parent = nullptr);
  PreferenceProxyPortModel& state() { return state_; }
  PortNumberTextField* entry() const { return entry_; }
  const std::vector<SelectableButton*>& buttons() const { return buttons_; }
  QPushButton* doneButton() const { return done_; }
  void setDialog(widgets::ModalDialog* dialog) { dialog_ = dialog; }

  // Done pressed.
  void onDone();

 private:
  void syncSelections();

  EngineHandle& engine_;
  int configuredPort_;
  PreferenceProxyPortModel state_;
  PortNumberTextField* entry_;
  QPushButton* random_;
  QPushButton* done_;
  std::vector<SelectableButton*> buttons_;
  QPointer<widgets::ModalDialog> dialog_;
};

}  // namespace lumiqo::ui::shell

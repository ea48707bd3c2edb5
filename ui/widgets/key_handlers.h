// The window's global keyboard: handlers that see every key press of the window, whichever
// control has the focus, before that control does. A handler that reports a press handled
// consumes it; the focused control never sees it.
//
// A tool window owns one and hands it to its screen; screens add their handlers when they start
// and remove them when they end (the returned registration removes its handler when it goes):
//
//   closeKey_ = keys::closeWindowOnCtrlW(keyboard, WindowController(windowId, &bus));
//   sendKey_ = keyboard.addShortcut(keys::ctrlOrMeta(Qt::Key_Return), [this] { send(); return true; });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "ui/windows/window_bus.h"

namespace lumiqo::ui::widgets {

class GlobalKeyboard;

// Removes its handler when destroyed or reset (moving keeps it); nothing when the keyboard went
// first.
class KeyHandlerRegistration {
 public:
  KeyHandlerRegistration() = default;
  KeyHandlerRegistration(GlobalKeyboard* keyboard, std::uint64_t id);
  KeyHandlerRegistration(KeyHandlerRegistration&& other) noexcept
      : keyboard_(std::move(other.keyboard_)), id_(other.id_) {
    other.id_ = 0;
  }
  KeyHandlerRegistration& operator=(KeyHandlerRegistration&& other) noexcept;
  KeyHandlerRegistration(const KeyHandlerRegistration&) = delete;
  KeyHandlerRegistration& operator=(const KeyHandlerRegistration&) = delete;
  ~KeyHandlerRegistration() { reset(); }

  void reset();
  bool active() const { return id_ != 0; }

 private:
  QPointer<GlobalKeyboard> keyboard_;
  std::uint64_t id_ = 0;
};

// One key with the modifier sets it counts with (the keypad flag is ignored).
struct KeyCombo {
  Qt::Key key;
  std::vector<Qt::KeyboardModifiers> modifiers;
  bool matches(const QKeyEvent& event) const;
};

class GlobalKeyboard : public QObject {
  Q_OBJECT

 public:
  // Sees a key press (auto-repeats included, isAutoRepeat() tells); true when it handled it.
  using Handler = std::function<bool(const QKeyEvent& event)>;

  // Sees the key presses of the whole application while it lives.
  explicit GlobalKeyboard(QObject* parent = nullptr);
  ~GlobalKeyboard() override;

  // The handlers are asked from the last added to the first; the first that handles the press
  // ends the round.
  [[nodiscard]] KeyHandlerRegistration addHandler(Handler handler);
  // Runs `action` once per press of one of `combos`: held down, the repeats are consumed when the
  // press was, without running it again. The press is consumed when `action` gives true.
  [[nodiscard]] KeyHandlerRegistration addShortcut(std::vector<KeyCombo> combos, std::function<bool()> action);
  [[nodiscard]] KeyHandlerRegistration addShortcut(KeyCombo combo, std::function<bool()> action) {
    return addShortcut(std::vector<KeyCombo>{std::move(combo)}, std::move(action));
  }

  std::size_t handlerCount() const { return handlers_.size(); }
  void remove(std::uint64_t id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool dispatch(const QKeyEvent& event);

  struct Entry {
    std::uint64_t id;
    Handler handler;
  };
  std::vector<Entry> handlers_;
  std::uint64_t nextId_ = 1;
  // The press being delivered: Qt hands an ignored press to each parent in turn.
  const QEvent* delivering_ = nullptr;
  QPointer<QWidget> deliveredTo_;
};

namespace keys {

// Ctrl or Meta with `key`.
KeyCombo ctrlOrMeta(Qt::Key key);
// Ctrl, Meta or Alt with Enter (either Enter key).
std::vector<KeyCombo> ctrlMetaOrAltEnter();

// Ctrl or Meta + W on `keyboard`: the handler removes itself, then closes the window through
// `controller`. With `closeDialog`, a press first closes an open dialog when it gives true (then
// the window stays).
[[nodiscard]] std::shared_ptr<KeyHandlerRegistration> closeWindowOnCtrlW(GlobalKeyboard& keyboard,
                                                                         windows::WindowController controller,
                                                                         std::function<bool()> closeDialog = {});
// Esc on `keyboard` closes an open dialog of `window` (consumed only when one was open).
[[nodiscard]] KeyHandlerRegistration escClosesDialog(GlobalKeyboard& keyboard, QWidget* window);
// Closes the dialog opened last over `window`; false when none is open.
bool closeOpenDialog(QWidget* window);

}  // namespace keys

}  // namespace lumiqo::ui::widgets

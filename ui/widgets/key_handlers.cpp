#include "ui/widgets/key_handlers.h"

#include <QApplication>

#include "ui/widgets/dialogs.h"

namespace lumiqo::ui::widgets {

KeyHandlerRegistration::KeyHandlerRegistration(GlobalKeyboard* keyboard, std::uint64_t id)
    : keyboard_(keyboard), id_(id) {}

KeyHandlerRegistration& KeyHandlerRegistration::operator=(KeyHandlerRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    keyboard_ = std::move(other.keyboard_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void KeyHandlerRegistration::reset() {
  if (id_ == 0) return;
  std::uint64_t id = id_;
  id_ = 0;
  if (GlobalKeyboard* keyboard = keyboard_.data()) keyboard->remove(id);
  keyboard_ = nullptr;
}

bool KeyCombo::matches(const QKeyEvent& event) const {
  if (event.key() != key) return false;
  const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
  for (Qt::KeyboardModifiers m : modifiers) {
    if (held == m) return true;
  }
  return false;
}

GlobalKeyboard::GlobalKeyboard(QObject* parent) : QObject(parent) {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

GlobalKeyboard::~GlobalKeyboard() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

KeyHandlerRegistration GlobalKeyboard::addHandler(Handler handler) {
  const std::uint64_t id = nextId_++;
  handlers_.push_back({id, std::move(handler)});
  return KeyHandlerRegistration(this, id);
}

KeyHandlerRegistration GlobalKeyboard::addShortcut(std::vector<KeyCombo> combos, std::function<bool()> action) {
  auto consumedPress = std::make_shared<bool>(false);
  return addHandler([combos = std::move(combos), action = std::move(action), consumedPress](const QKeyEvent& event) {
    bool match = false;
    for (const KeyCombo& combo : combos) match = match || combo.matches(event);
    if (!match) return false;
    if (event.isAutoRepeat()) return *consumedPress;
    *consumedPress = action();
    return *consumedPress;
  });
}

void GlobalKeyboard::remove(std::uint64_t id) {
  std::erase_if(handlers_, [id](const Entry& entry) { return entry.id == id; });
}

bool GlobalKeyboard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    delivering_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  // The window object hands each press on to the focused control; it is seen there.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  // A press the focused control ignored goes on to its parents: it was asked about already.
  if (event == delivering_ && deliveredTo_ && widget == deliveredTo_->parentWidget()) {
    deliveredTo_ = widget;
    return false;
  }
  delivering_ = event;
  deliveredTo_ = widget;
  return dispatch(*static_cast<QKeyEvent*>(event));
}

bool GlobalKeyboard::dispatch(const QKeyEvent& event) {
  // A copy: a handler may remove itself or others.
  std::vector<Entry> handlers = handlers_;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if (it->handler(event)) return true;
  }
  return false;
}

namespace keys {

KeyCombo ctrlOrMeta(Qt::Key key) { return KeyCombo{key, {Qt::ControlModifier, Qt::MetaModifier}}; }

std::vector<KeyCombo> ctrlMetaOrAltEnter() {
  std::vector<Qt::KeyboardModifiers> modifiers = {Qt::ControlModifier, Qt::MetaModifier, Qt::AltModifier};
  return {KeyCombo{Qt::Key_Return, modifiers}, KeyCombo{Qt::Key_Enter, modifiers}};
}

std::shared_ptr<KeyHandlerRegistration> closeWindowOnCtrlW(GlobalKeyboard& keyboard,
                                                           windows::WindowController controller,
                                                           std::function<bool()> closeDialog) {
  auto registration = std::make_shared<KeyHandlerRegistration>();
  std::weak_ptr<KeyHandlerRegistration> self = registration;
  *registration = keyboard.addShortcut(ctrlOrMeta(Qt::Key_W), [self, controller, closeDialog] {
    if (closeDialog && closeDialog()) return true;
    if (auto own = self.lock()) own->reset();
    controller.close();
    return true;
  });
  return registration;
}

bool closeOpenDialog(QWidget* window) {
  QList<ModalDialog*> open = ModalDialog::openOn(overlayHost(window));
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if ((*it)->finished()) continue;
    (*it)->finish(std::nullopt);
    return true;
  }
  return false;
}

KeyHandlerRegistration escClosesDialog(GlobalKeyboard& keyboard, QWidget* window) {
  QPointer<QWidget> host(window);
  return keyboard.addShortcut(KeyCombo{Qt::Key_Escape, {Qt::NoModifier}},
                              [host] { return closeOpenDialog(host.data()); });
}

}  // namespace keys

}  // namespace lumiqo::ui::widgets

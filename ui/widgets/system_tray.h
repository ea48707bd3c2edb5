// The notification-area icon with its menu, shared by the windows that put themselves there.
//
// `SystemTray::make()` gives the platform's tray icon (Qt's QSystemTrayIcon). With
// LUMIQO_TEST_FAKE_TRAY=1 in the environment (tests on a display without a notification area) it
// is a stand-in that counts as available, shows nothing and writes
// {"kind":"tray","title","tooltip","menu":[labels]} to the test journal when it is set up; the
// test actions then click it and choose its entries through `handle` and `choose`.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QObject>
#include <QString>

namespace lumiqo::ui::widgets {

class SystemTray : public QObject {
  Q_OBJECT

 public:
  enum class Event { leftClick, rightClick, other };
  struct MenuItem {
    QString label;
    std::function<void()> action;
  };

  // The platform's tray, or the stand-in that LUMIQO_TEST_FAKE_TRAY=1 asks for.
  static std::unique_ptr<SystemTray> make();
  ~SystemTray() override = default;

  // Whether an icon can be shown at all.
  virtual bool available() const = 0;
  // Sets the icon up and shows it.
  virtual void setUp(const QIcon& icon, const QString& title, const QString& tooltip, std::vector<MenuItem> menu) = 0;
  // The icon's events; a right click also pops the menu up.
  void setEventHandler(std::function<void(Event)> handler) { handler_ = std::move(handler); }
  bool isSetUp() const { return setUp_; }
  const std::vector<MenuItem>& menu() const { return menu_; }

  // As if the user clicked the icon, or chose the entry with this label; false when there is
  // none.
  void handle(Event event);
  bool choose(const QString& label);

 protected:
  std::function<void(Event)> handler_;
  std::vector<MenuItem> menu_;
  bool setUp_ = false;
};

}  // namespace lumiqo::ui::widgets

#include "ui/widgets/system_tray.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "ui/testing/test_journal.h"

namespace lumiqo::ui::widgets {

namespace journal = testing::journal;

namespace {

class PlatformTray final : public SystemTray {
 public:
  bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  void setUp(const QIcon& icon, const QString& title, const QString& tooltip, std::vector<MenuItem> menu) override {
    menu_ = std::move(menu);
    if (!icon_) {
      icon_ = new QSystemTrayIcon(this);
      connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
          case QSystemTrayIcon::Trigger: handle(Event::leftClick); break;
          case QSystemTrayIcon::Context: handle(Event::rightClick); break;
          default: handle(Event::other); break;
        }
      });
    }
    icon_->setIcon(icon);
    // The title is the tooltip's first line where the platform shows one.
    icon_->setToolTip(tooltip.isEmpty() ? title : tooltip);
    delete contextMenu_.data();
    contextMenu_ = new QMenu();
    for (const MenuItem& item : menu_) {
      QAction* action = contextMenu_->addAction(item.label);
      const QString label = item.label;
      connect(action, &QAction::triggered, this, [this, label] { choose(label); });
    }
    icon_->setContextMenu(contextMenu_);
    icon_->show();
    setUp_ = true;
  }

  ~PlatformTray() override { delete contextMenu_.data(); }

 private:
  QSystemTrayIcon* icon_ = nullptr;
  QPointer<QMenu> contextMenu_;
};

class FakeTray final : public SystemTray {
 public:
  bool available() const override { return true; }

  void setUp(const QIcon&, const QString& title, const QString& tooltip, std::vector<MenuItem> menu) override {
    menu_ = std::move(menu);
    setUp_ = true;
    journal::Json labels = journal::Json::array();
    for (const MenuItem& item : menu_) labels.push_back(item.label.toStdString());
    journal::record(
        {{"kind", "tray"}, {"title", title.toStdString()}, {"tooltip", tooltip.toStdString()}, {"menu", labels}});
  }
};

}  // namespace

std::unique_ptr<SystemTray> SystemTray::make() {
  if (qEnvironmentVariable("LUMIQO_TEST_FAKE_TRAY") == QLatin1String("1")) return std::make_unique<FakeTray>();
  return std::make_unique<PlatformTray>();
}

void SystemTray::handle(Event event) {
  if (handler_) handler_(event);
}

bool SystemTray::choose(const QString& label) {
  for (const MenuItem& item : menu_) {
    if (item.label == label) {
      if (item.action) item.action();
      return true;
    }
  }
  return false;
}

}  // namespace lumiqo::ui::widgets

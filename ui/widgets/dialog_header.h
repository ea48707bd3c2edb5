// The title row of a dialog: an icon when given, the title in bold, a "use guide" link when
// given, then room, and a close button at the right end when asked for. The rule, script and
// rule item dialogs and the titled dialogs (certificate, Preferences, port, About) share it.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>

class QToolButton;

namespace lumiqo::ui::widgets {

// A clickable text in the status blue with a hand cursor.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

struct DialogHeaderOptions {
  QString title;  // plain text
  int titlePixelSize = 18;
  QPixmap icon;       // before the title ("dialogIcon"); none: no icon
  QString guideText;  // the link after the title ("useGuide"); empty: none
  QIcon closeIcon;    // the close button's ("dialogClose"); none: no button
  int spacing = -1;   // between the parts; -1: the style's
};

struct DialogHeader {
  QWidget* row = nullptr;
  QLabel* title = nullptr;
  LinkLabel* guide = nullptr;
  QToolButton* close = nullptr;  // named "Close" for screen readers; its press is the caller's
};

DialogHeader dialogHeader(const DialogHeaderOptions& options, QWidget* parent);

}  // namespace lumiqo::ui::widgets

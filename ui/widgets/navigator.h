// The root navigator of this window: the top-level widget that hosts every screen, dialog and
// toast. It is the same object across rebuilds of the root application, so open dialogs survive.
#pragma once

#include <QPointer>
#include <QWidget>

namespace lumiqo::ui::widgets {

class NavigatorHelper {
 public:
  struct NavigatorKey {
    QPointer<QWidget> root;
    QWidget* currentWidget() const { return root.data(); }
  };
  NavigatorKey navigatorKey;
};

// The one NavigatorHelper of this window instance.
NavigatorHelper& navigatorHelper();

// The top-level widget that overlays for `context` belong to: the navigator's root when
// `context` lies inside it (or is null), else the context's own window.
QWidget* overlayHost(QWidget* context);

}  // namespace lumiqo::ui::widgets

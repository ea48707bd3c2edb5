#include "ui/widgets/navigator.h"

namespace lumiqo::ui::widgets {

NavigatorHelper& navigatorHelper() {
  static NavigatorHelper instance;
  return instance;
}

QWidget* overlayHost(QWidget* context) {
  QWidget* root = navigatorHelper().navigatorKey.currentWidget();
  if (!context) return root;
  QWidget* window = context->window();
  return window ? window : root;
}

}  // namespace lumiqo::ui::widgets

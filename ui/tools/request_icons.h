// The line icons of the request editor and the body viewer, drawn in code.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace lumiqo::ui::tools {

// "copy", "textFormat", "openInNew", "editDocument", "send", "remove", "add".
QIcon requestIcon(const QString& name, const QColor& color, int size = 18);

}  // namespace lumiqo::ui::tools

// What the downloader reads of HTTP: a Content-Range answer, and the request target an address
// must be sent with when Qt would send another.
#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>

namespace lumiqo::ui {

// The first byte of "Content-Range: bytes FIRST-LAST/TOTAL" and the total (-1 when "*").
std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray& value);

// The request target of `url` as captured (path and query), when Qt would send another one: it
// decodes encoded unreserved characters and then folds dot segments, so an address ending in
// "%2e%2e" would fetch its parent folder. Nothing when Qt sends the target unchanged.
std::optional<QByteArray> capturedTarget(const QString& url);

}  // namespace lumiqo::ui

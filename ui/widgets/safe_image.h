// Pictures from captured content, read so that they cannot reach outside themselves.
//
// An SVG document may name other files: <image xlink:href="/home/u/secret.png">, a stylesheet in
// <?xml-stylesheet href=…?>, a picture in a data: address that is itself an SVG naming files. Qt's
// SVG renderer loads such files from disk. Captured SVG is therefore rewritten before it is drawn:
// only references inside the document ("#id") and raster pictures in data: addresses stay; every
// other reference, processing instruction, document type (with its entities) and comment goes.
// A raster reader that would recognise SVG by its content gets the rewritten document too.
#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>

namespace lumiqo::ui::widgets::safe_image {

// Whether Qt's image readers take `bytes` for SVG (plain or gzip-compressed), by content.
bool isSvg(const QByteArray& bytes);

// The SVG document `svg` (plain or gzip-compressed) with nothing that reaches outside it, as plain
// XML; nothing when it is not well-formed, nests deeper than 256 elements or unpacks to more
// than 32 MiB.
std::optional<QByteArray> selfContainedSvg(const QByteArray& svg);

// Any picture as an image, SVG only self-contained; scaled down to fit a square of `maxEdge`
// pixels when it is larger (0: at its own size; an SVG without a size is drawn at `maxEdge`, or
// 256 px). A null image when it cannot be read.
QImage decode(const QByteArray& bytes, int maxEdge = 0);

}  // namespace lumiqo::ui::widgets::safe_image

#include "ui/widgets/safe_image.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include "base/compress.h"
#include "support/temp_dir.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui::widgets;
namespace fs = std::filesystem;

namespace {

QByteArray pngOf(const QColor& color, int edge = 8) {
  QImage image(edge, edge, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray gzip(const QByteArray& bytes) {
  Bytes packed = compress::gzipEncode(
      ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
  return QByteArray(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()));
}

// A 40×40 document on a transparent ground around `inner`.
QByteArray svg(const QString& inner, const QString& head = QString()) {
  return (head +
          QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "width=\"40\" height=\"40\">") +
          inner + QStringLiteral("</svg>"))
      .toUtf8();
}

// How many pixels of the drawn picture are red.
int redPixels(const QImage& image) {
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
    }
  }
  return red;
}

QImage render(const QByteArray& document) {
  QSvgRenderer renderer(document);
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

class SafeImage : public ::testing::Test {
 protected:
  SafeImage() {
    // A red picture on disk that a hostile document names.
    red = dir / "red.png";
    QFile file(QString::fromStdString(red.string()));
    file.open(QIODevice::WriteOnly);
    file.write(pngOf(Qt::red));
  }
  QString redPath() const { return QString::fromStdString(red.string()); }

  TempDir dir;
  fs::path red;
};

}  // namespace

// The fixture's premise: Qt's renderer draws a picture a document names from disk.
TEST_F(SafeImage, TheRendererAloneLoadsFilesADocumentNames) {
  EXPECT_GT(
      redPixels(render(svg("<image x=\"0\" y=\"0\" width=\"40\" height=\"40\" xlink:href=\"" + redPath() + "\"/>"))),
      1000);
}

TEST_F(SafeImage, NothingOutsideTheDocumentIsDrawnWhateverNamesIt) {
  const QString image = QStringLiteral("<image x=\"0\" y=\"0\" width=\"40\" height=\"40\" %1/>");
  const QByteArray nested = svg(image.arg("xlink:href=\"" + redPath() + "\""));
  struct Case {
    const char* name;
    QByteArray document;
  } cases[] = {
      {"an absolute path", svg(image.arg("xlink:href=\"" + redPath() + "\""))},
      {"a file address", svg(image.arg("xlink:href=\"file://" + redPath() + "\""))},
      {"a plain href", svg(image.arg("href=\"" + redPath() + "\""))},
      {"spaces around the path", svg(image.arg("xlink:href=\"  " + redPath() + " \""))},
      {"another prefix for the xlink namespace",
       QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:q=\"http://www.w3.org/1999/xlink\" width=\"40\" "
                      "height=\"40\">%1</svg>")
           .arg(image.arg("q:href=\"" + redPath() + "\""))
           .toUtf8()},
      {"an SVG in a data: address that names the file",
       svg(image.arg("xlink:href=\"data:image/svg+xml;base64," + QString::fromLatin1(nested.toBase64()) + "\""))},
      {"an SVG in a data: address said to be a PNG",
       svg(image.arg("xlink:href=\"data:image/png;base64," + QString::fromLatin1(nested.toBase64()) + "\""))},
      {"a compressed document", gzip(svg(image.arg("xlink:href=\"" + redPath() + "\"")))},
      {"a stylesheet instruction and an entity of the file",
       svg(image.arg("xlink:href=\"&pic;\""), "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"" +
                                                  redPath() + "\"?><!DOCTYPE svg [<!ENTITY pic \"" + redPath() +
                                                  "\">]>")},
  };
  for (const auto& c : cases) {
    std::optional<QByteArray> safe = safe_image::selfContainedSvg(c.document);
    ASSERT_TRUE(safe) << c.name;
    EXPECT_FALSE(safe->contains(red.string().c_str())) << c.name << ": " << safe->toStdString();
    EXPECT_EQ(redPixels(render(*safe)), 0) << c.name;
    EXPECT_EQ(redPixels(safe_image::decode(c.document)), 0) << c.name;
  }
}

TEST_F(SafeImage, WhatLivesInsideTheDocumentIsStillDrawn) {
  struct Case {
    const char* name;
    QByteArray document;
  } cases[] = {
      {"a shape", svg("<rect width=\"40\" height=\"40\" fill=\"#ff0000\"/>")},
      {"a reference inside the document",
       svg("<defs><rect id=\"r\" width=\"40\" height=\"40\" fill=\"#ff0000\"/></defs><use xlink:href=\"#r\"/>")},
      {"a PNG in a data: address", svg("<image width=\"40\" height=\"40\" xlink:href=\"data:image/png;base64," +
                                       QString::fromLatin1(pngOf(Qt::red).toBase64()) + "\"/>")},
      {"a style sheet of the document",
       svg("<style>rect { fill: #ff0000; }</style><rect width=\"40\" height=\"40\"/>")},
      {"a compressed document", gzip(svg("<rect width=\"40\" height=\"40\" fill=\"#ff0000\"/>"))},
  };
  for (const auto& c : cases) {
    std::optional<QByteArray> safe = safe_image::selfContainedSvg(c.document);
    ASSERT_TRUE(safe) << c.name;
    EXPECT_GT(redPixels(render(*safe)), 1000) << c.name << ": " << safe->toStdString();
    const QImage decoded = safe_image::decode(c.document);
    EXPECT_EQ(decoded.size(), QSize(40, 40)) << c.name;
    EXPECT_GT(redPixels(decoded), 1000) << c.name;
  }
}

TEST_F(SafeImage, BrokenOrOverdeepDocumentsAreNotDrawn) {
  QString deep;
  for (int i = 0; i < 300; ++i) deep += QStringLiteral("<g>");
  for (int i = 0; i < 300; ++i) deep += QStringLiteral("</g>");
  struct Case {
    const char* name;
    QByteArray document;
  } cases[] = {
      {"not closed", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect>")},
      {"300 levels deep", svg(deep)},
      {"a broken compressed stream", gzip(svg("<rect/>")).left(20)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(safe_image::selfContainedSvg(c.document)) << c.name;
    EXPECT_TRUE(safe_image::decode(c.document).isNull()) << c.name;
  }
}

TEST_F(SafeImage, RasterPicturesAreReadAsTheyAreAndScaledToFit) {
  const QByteArray png = pngOf(Qt::red, 600);
  EXPECT_FALSE(safe_image::isSvg(png));
  EXPECT_TRUE(safe_image::isSvg(svg("<rect/>")));
  EXPECT_EQ(safe_image::decode(png).size(), QSize(600, 600));
  EXPECT_EQ(safe_image::decode(png, 100).size(), QSize(100, 100));
  EXPECT_EQ(safe_image::decode(svg("<rect width=\"40\" height=\"40\"/>"), 20).size(), QSize(20, 20));
  EXPECT_TRUE(safe_image::decode(QByteArray("not a picture")).isNull());
}

// The media player's loopback relay: the platform player cannot add request headers, so it is
// given an address on 127.0.0.1 instead, and the relay fetches the real address with the headers
// the item needs (the "referer") and passes the answer through as it arrives.
//
// The app's Session owns the process's relay and hands it to the players; it listens from its
// first add(), on a random port of 127.0.0.1 only. Each item is reached under its own
// unguessable token (128 random bits from the system's generator); a request for anything else
// is refused with 403, so other programs on the machine cannot use the relay to fetch addresses
// with the user's headers. GET and HEAD are relayed; Range passes through, and the status,
// Content-Type, Content-Length, Content-Range and Accept-Ranges come back. The relay reads from
// the origin only as fast as the player takes the bytes. It goes to the origin directly, or, with a route set
// (setRoute), the way the route gives for each request (the running local proxy). A connection that sends no request
// for 60 s is closed, and at most kMaxConnections are served at once: one more is closed at once.
//
// An item counts as media only once the start of its body (offset 0) has been looked at: an
// answer that begins with the signature of a picture (PNG, JPEG, GIF, WebP, BMP, ICO, AVIF,
// HEIF, SVG) is refused with 415 and so is every later request for the item, so that a page
// cannot hand the player a giant picture to decode. Until the start has been looked at, a request
// for a later part of the body is refused with 416. Why an item failed (a picture, the origin's
// error status, an unreachable origin) is kept for the player to tell.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "ui/core/download_manager.h"

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace lumiqo::ui::shell {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// The picture format whose signature `start` (the first bytes of a body) begins with: "PNG",
// "JPEG", "GIF", "WebP", "BMP", "ICO", "AVIF", "HEIF" or "SVG"; empty when it is none of them.
QString pictureFormatOf(const QByteArray& start);

class MediaRelay : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kIdleLimit{60000};
  static constexpr int kMaxConnections = 32;

  explicit MediaRelay(QObject* parent = nullptr);
  ~MediaRelay() override;

  // Registers `origin` with `headers` and gives the loopback address the player opens; an empty
  // URL for an address that is not http or https, or when the relay cannot listen.
  QUrl add(const QUrl& origin, HeaderList headers);
  // Forgets the item of a loopback address given by add(); its transfers are ended.
  void remove(const QUrl& relayed);
  quint16 port() const;
  std::size_t itemCount() const { return items_.size(); }
  // The connections served now.
  int connectionCount() const { return connections_; }
  // How long a connection may wait without a request (tests shorten it).
  void setIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }
  // Why the item of `relayed` failed, in the active language; empty while nothing failed.
  QString failureOf(const QUrl& relayed) const;
  // Every request to an origin from now on asks `lookup` where to go first (nullptr: straight).
  void setRoute(RouteLookup lookup) { route_ = std::move(lookup); }

 private:
  enum class Checked { not_yet, media, refused };
  struct Item {
    QUrl origin;
    HeaderList headers;
    Checked checked = Checked::not_yet;
    QString failure;
  };
  struct Transfer;
  bool listen();
  void accept();
  void serve(QTcpSocket* socket, const QByteArray& head);
  void forward(QTcpSocket* socket, const QString& token, const QByteArray& method, const QByteArray& range,
               const DownloadRoute& route);
  static QString tokenOf(const QUrl& relayed);
  Item* itemOf(const QString& token);

  QTcpServer* server_;
  QNetworkAccessManager* network_;
  std::map<QString, Item> items_;
  std::chrono::milliseconds idleLimit_ = kIdleLimit;
  int connections_ = 0;
  RouteLookup route_;
};

}  // namespace lumiqo::ui::shell

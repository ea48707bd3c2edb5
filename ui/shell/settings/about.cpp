#include "ui/shell/settings/about.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "l10n/texts.h"
#include "l10n/texts_cert.h"
#include "network/services/certificate_manager.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/widgets/toast.h"
#include "ui/shell/home_icons.h"
#include "ui/windows/window_session.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/safe_image.h"

namespace lumiqo::ui::shell {

using namespace widgets;
using namespace windows;

namespace fs = std::filesystem;
namespace t = l10n::cert_texts;

// ---- Clear Cache ----

bool ClearCache::allowed(const fs::path& folder, const Folders& folders) {
  if (folder.empty() || !folder.is_absolute()) return false;
  fs::path name = folder.lexically_normal();
  if (name.filename().empty()) name = name.parent_path();
  const bool lumiqoFolder = name.filename().string().ends_with(".Lumiqo");
  const bool supportFolder =
      !folders.applicationSupport.empty() && name == folders.applicationSupport.lexically_normal();
  if (!lumiqoFolder && !supportFolder) return false;
  // Resolved (links, "..") it must be neither the home folder nor a root.
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  if (resolved == resolved.root_path()) return false;
  for (const fs::path& home : {platform::userHome(), fs::path(QDir::homePath().toStdString())}) {
    if (home.empty()) continue;
    std::error_code hc;
    fs::path h = fs::weakly_canonical(home, hc);
    if (!hc && resolved == h) return false;
  }
  return true;
}

namespace {

// `path` is `folder` or lies below it (both resolved).
bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Deletes `folder` with everything below it but the kept paths and the folders above them.
void removeKeeping(const fs::path& folder, const std::vector<fs::path>& keep, std::error_code& ec) {
  const fs::path here = resolved(folder);
  bool keepsSomething = false;
  for (const fs::path& k : keep) keepsSomething = keepsSomething || within(k, here);
  if (!keepsSomething) {
    fs::remove_all(folder, ec);
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path path = resolved(entry.path());
    if (std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    std::error_code sc;
    const bool directory = fs::is_directory(fs::symlink_status(entry.path(), sc));
    if (directory)
      removeKeeping(entry.path(), keep, ec);
    else
      fs::remove(entry.path(), ec);
    if (ec) return;
  }
}

}  // namespace

std::vector<fs::path> ClearCache::inUse(const Folders& folders) {
  std::vector<fs::path> paths = platform::filesHeldOpen();
  paths.push_back(fs::path(window_session::serverName(folders).toStdString()));
  paths.push_back(window_session::tokenFile(folders.settings));
  return paths;
}

ClearCache::Result ClearCache::run(const Folders& folders, const std::vector<fs::path>& keep) {
  Result result;
  std::vector<fs::path> kept;
  std::vector<fs::path> always = keep;
  // The root authority stays: a trusted root whose key is gone stays trusted and can never sign
  // again, and the next start would add a second root beside it.
  if (!folders.applicationSupport.empty()) {
    always.push_back(folders.applicationSupport / CertificateManager::kCertificateFileName);
    always.push_back(folders.applicationSupport / CertificateManager::kPrivateKeyFileName);
  }
  for (const fs::path& k : always) {
    if (!k.empty() && k.is_absolute()) kept.push_back(resolved(k));
  }
  std::vector<fs::path> targets{folders.settings, folders.applicationSupport};
  for (const fs::path& folder : targets) {
    if (!allowed(folder, folders)) {
      logWarn("Clear Cache leaves {} alone: it is not one of the application's own folders", folder.string());
      result.refused = folder;
      return result;
    }
    std::error_code ec;
    removeKeeping(folder, kept, ec);
    if (ec) {
      result.failure = folder.string() + ": " + ec.message();
      return result;
    }
    result.deleted.push_back(folder);
  }
  // Of the temporary files, only the add-in archive, from the application's private folder.
  if (auto privateFolder = folders.privateTemp()) {
    fs::path archive = *privateFolder / "ffmpeg.zip";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(archive, ec))) {
      fs::remove(archive, ec);
      if (ec) {
        result.failure = archive.string() + ": " + ec.message();
        return result;
      }
      result.deleted.push_back(archive);
    }
  }
  return result;
}

// ---- page ----

namespace {

// The application's icon in the picture box when no picture is configured.
constexpr int kAboutIconSide = 128;

// The picture, 150 × 150 with rounded corners, cropped to fill.
QPixmap roundedCrop(const QImage& image, int side, qreal dpr) {
  QPixmap out(QSize(side, side) * dpr);
  out.setDevicePixelRatio(dpr);
  out.fill(Qt::transparent);
  QImage scaled = image.scaled(QSize(side, side) * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), 10, 10);
  p.setClipPath(clip);
  QRectF source((scaled.width() - side * dpr) / 2, (scaled.height() - side * dpr) / 2, side * dpr, side * dpr);
  p.drawImage(QRectF(0, 0, side, side), scaled, source);
  return out;
}

class ClickableLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onClick) onClick();
    QLabel::mouseReleaseEvent(event);
  }
};

}  // namespace

About::About(bool embedded, Seams& seams, std::function<void()> closeHolder, QWidget* parent)
    : QWidget(parent), embedded_(embedded), seams_(seams), closeHolder_(std::move(closeHolder)) {
  setObjectName(QStringLiteral("about"));
  const Endpoints& endpoints = seams_.endpoints();
  pictureUrl_ = QString::fromStdString(endpoints.picture);
  authorUrl_ = QString::fromStdString(endpoints.author);
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 8);
  column->setSpacing(12);
  auto* row = new QHBoxLayout();
  row->setSpacing(16);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setFixedSize(50, 50);
  icon->setPixmap(applicationIcon().pixmap(QSize(50, 50), devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(6);
  auto* name = new QLabel(l10n::tr(l10n::texts::appName), this);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setTextFormat(Qt::PlainText);
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPixelSize(18);
  name->setFont(bold);
  texts->addWidget(name);
  version_ = new QLabel(this);
  version_->setObjectName(QStringLiteral("aboutVersion"));
  version_->setTextFormat(Qt::PlainText);
  texts->addWidget(version_);
  auto* notice = new QLabel(l10n::tr(t::disclaimer).trimmed(), this);
  notice->setObjectName(QStringLiteral("aboutDisclaimer"));
  notice->setTextFormat(Qt::PlainText);
  notice->setWordWrap(true);
  notice->setMaximumWidth(360);
  texts->addWidget(notice);
  auto* pictureBox = new QWidget(this);
  pictureBox->setFixedSize(150, 150);
  auto* clickable = new ClickableLabel(pictureBox);
  clickable->setObjectName(QStringLiteral("aboutPicture"));
  clickable->setGeometry(0, 0, 150, 150);
  clickable->setAlignment(Qt::AlignCenter);
  clickable->setCursor(Qt::PointingHandCursor);
  clickable->onClick = [this] { launchAuthor(); };
  picture_ = clickable;
  auto* spinner = new LoadingIndicator(pictureBox, 36);
  spinner->setGeometry(57, 57, 36, 36);
  progress_ = spinner;
  texts->addWidget(pictureBox);
  row->addLayout(texts, 1);
  column->addLayout(row);

  auto* actions = new QHBoxLayout();
  auto action = [this, &s](const char* name, const QString& text, LineIcon kind) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("role", "text");
    button->setIcon(lineIcon(kind, s.primary, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
  };
  auto* clear = action("aboutClearCache", l10n::tr(t::clearCache), LineIcon::clearAll);
  auto* contact = action("aboutContact", l10n::join({t::contact, t::author}), LineIcon::note);
  actions->addStretch(1);
  actions->addWidget(clear);
  actions->addStretch(1);
  actions->addWidget(contact);
  actions->addStretch(1);
  connect(clear, &QPushButton::clicked, this, &About::askClearCache);
  connect(contact, &QPushButton::clicked, this, &About::contactAuthor);
  if (!embedded_) {
    auto* close = action("aboutClose", l10n::tr(t::close), LineIcon::close);
    connect(close, &QPushButton::clicked, this, [this] {
      if (closeHolder_) closeHolder_();
    });
    actions->addWidget(close);
    actions->addStretch(1);
  }
  column->addLayout(actions);
  version();
  loadPicture();
}

void About::version() {
  // The application's version and build number.
  const AppVersion& v = seams_.appVersion();
  versionText_ = QStringLiteral("V") + v.version + QStringLiteral(".") + v.buildNumber;
  version_->setText(versionText_);
}

void About::loadPicture() {
  auto failed = [this] {
    pictureLoaded_ = false;
    progress_->hide();
    picture_->setPixmap(linePixmap(LineIcon::brokenImage, theme::statusColors().error, 48, devicePixelRatioF()));
  };
  if (pictureUrl_.isEmpty()) {
    // No picture is configured: the application's icon fills the box rather than a mark that
    // reads as something broken.
    pictureLoaded_ = false;
    progress_->hide();
    picture_->setPixmap(applicationIcon().pixmap(QSize(kAboutIconSide, kAboutIconSide), devicePixelRatioF()));
    return;
  }
  QUrl url(pictureUrl_);
  if (!isWebAddress(url)) {
    failed();
    return;
  }
  network_ = new QNetworkAccessManager(this);
  // The picture never goes through the capture proxy or the system proxy.
  network_->setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(url);
  request.setTransferTimeout(20000);
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, failed] {
    reply->deleteLater();
    QImage image;
    if (reply->error() == QNetworkReply::NoError) image = widgets::safe_image::decode(reply->readAll());
    if (image.isNull()) {
      failed();
      return;
    }
    pictureLoaded_ = true;
    progress_->hide();
    picture_->setPixmap(roundedCrop(image, 150, devicePixelRatioF()));
  });
}

void About::launchAuthor() { launchUrl(seams_.urlLauncher(), authorUrl_); }

void About::contactAuthor() {
  QString url = authorUrl_;
  UrlLauncher& launcher = seams_.urlLauncher();
  // The holding dialog goes first (this page with it); the launch does not need the page.
  if (closeHolder_) closeHolder_();
  launchUrl(launcher, url);
}

void About::askClearCache() {
  ConfirmDialogOptions options;
  options.title = l10n::tr(t::clearCache);
  options.content = l10n::tr(t::clearCacheQuestion);
  QPointer<About> self(this);
  // The page may be gone by the time the answer comes; its window is where the outcome shows.
  QPointer<QWidget> where(window());
  options.onConfirm = [self, where] {
    if (!self) return;
    self->clearAllCache([where](const ClearCache::Result& result) {
      if (!result.failure && !result.refused) {
        Toast::show(where, l10n::tr(t::clearCacheDone), 3000);
        return;
      }
      ConfirmDialogOptions notice;
      notice.title = l10n::tr(t::clearCache);
      const std::string why = result.failure ? *result.failure : result.refused->string();
      notice.content = l10n::tr(t::clearCacheFailed) + QString::fromStdString(why);
      notice.prompt = true;
      showConfirmDialog(where, notice);
    });
  };
  showConfirmDialog(this, options);
}

void About::clearAllCache(std::function<void(const ClearCache::Result&)> done) {
  Folders folders = seams_.folders();
  auto* watcher = new QFutureWatcher<ClearCache::Result>(this);
  connect(watcher, &QFutureWatcher<ClearCache::Result>::finished, this, [watcher, done] {
    ClearCache::Result result = watcher->result();
    if (result.failure) logWarn("Clear Cache stopped: {}", *result.failure);
    if (done) done(result);
    watcher->deleteLater();
  });
  // The running program keeps its window hub and the files it has open.
  std::vector<fs::path> keep = ClearCache::inUse(folders);
  watcher->setFuture(QtConcurrent::run([folders, keep] { return ClearCache::run(folders, keep); }));
}

QPointer<ModalDialog> About::showAboutDialog(QWidget* context, Seams& seams) {
  auto holder = std::make_shared<QPointer<ModalDialog>>();
  auto* page = new About(false, seams, [holder] {
    if (*holder) (*holder)->finish(std::nullopt);
  });
  TitledDialogOptions options;
  options.title = l10n::tr(l10n::texts::appName);
  options.closeButton = false;
  *holder = showTitledDialog(context, page, options);
  return *holder;
}

}  // namespace lumiqo::ui::shell

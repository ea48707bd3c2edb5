#include "ui/core/app_modules.h"

#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

#if defined(__unix__)
#include <dlfcn.h>
#endif

#include "base/logger.h"

// Qt's own global share context, which Qt::AA_ShareOpenGLContexts makes at start.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace lumiqo::ui::app_modules {

namespace {

// The folder of the app library itself: modules lie beside it.
QString appLibraryFolder() {
#if defined(__unix__)
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&entry), &info) != 0 && info.dli_fname) {
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
  }
#endif
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

}  // namespace

void* entry(const char* name, const char* symbol) {
  // Screens ask on the UI thread; the modules are few and never unloaded.
  static std::map<std::string, std::unique_ptr<QLibrary>> loaded;
  auto& library = loaded[name];
  if (!library) {
    library = std::make_unique<QLibrary>(QDir(appLibraryFolder()).filePath(QStringLiteral("lib") + name));
    if (!library->load()) {
      logError("the module {} cannot be loaded: {}", name, library->errorString().toStdString());
      library.reset();
      loaded.erase(name);
      return nullptr;
    }
  }
  void* address = reinterpret_cast<void*>(library->resolve(symbol));
  if (!address) logError("the module {} has no {}: {}", name, symbol, library->errorString().toStdString());
  return address;
}

void shareOpenGLContexts() {
  if (qt_gl_global_share_context()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext(qApp);
  if (!context->create()) logWarn("no shared OpenGL context: web pages may not show");
  qt_gl_set_global_share_context(context);
}

}  // namespace lumiqo::ui::app_modules

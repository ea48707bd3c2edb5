#include "ui/core/app_modules.h"

#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLibrary>
#include <QtConcurrent/QtConcurrentRun>

#if defined(__unix__)
#include <dlfcn.h>
#endif

#include "base/logger.h"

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

QString libraryPath(const char* name) {
  return QDir(appLibraryFolder()).filePath(QStringLiteral("lib") + QString::fromLatin1(name));
}

// The modules entry() has loaded. Screens ask on the UI thread; the modules are few and never
// unloaded.
std::map<std::string, std::unique_ptr<QLibrary>>& loadedModules() {
  static std::map<std::string, std::unique_ptr<QLibrary>> loaded;
  return loaded;
}

// The module's library is in the process already, loaded by entry() or linked into the program.
bool inProcess(const char* name) {
  if (loadedModules().count(name) > 0) return true;
#if defined(__unix__)
  const QByteArray file = QFile::encodeName(libraryPath(name) + QStringLiteral(".so"));
  if (void* handle = ::dlopen(file.constData(), RTLD_LAZY | RTLD_NOLOAD)) {
    ::dlclose(handle);
    return true;
  }
#endif
  return false;
}

}  // namespace

void prepare(const char* name, QObject* context, std::function<void()> done) {
  if (inProcess(name)) {
    done();
    return;
  }
  // The reads and relocations happen on the worker; entry() then finds the library loaded. A
  // library loaded this way stays, as the ones entry() loads do.
  QtConcurrent::run([path = libraryPath(name)] { QLibrary(path).load(); }).then(context, std::move(done));
}

void* entry(const char* name, const char* symbol) {
  auto& loaded = loadedModules();
  auto& library = loaded[name];
  if (!library) {
    library = std::make_unique<QLibrary>(libraryPath(name));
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

}  // namespace lumiqo::ui::app_modules

#include "ui/core/app_modules.h"

#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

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

}  // namespace lumiqo::ui::app_modules

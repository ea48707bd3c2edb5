#include "ui/tools/store_window_model.h"

#include <QPointer>

#include "base/logger.h"
#include "l10n/texts_editors.h"
#include "network/util/file_util.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

StoreWindowModel::StoreWindowModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, windows::WindowBus* bus,
                                   QObject* parent)
    : QObject(parent), windowId_(windowId), engine_(engine), prompts_(prompts), bus_(bus) {}

std::optional<Json> StoreWindowModel::readImportFile(const QStringList& extensions, const l10n::Text& notThisFile) {
  std::optional<std::filesystem::path> path = prompts_.openFile(extensions);
  if (!path) return std::nullopt;
  const auto text = files::readText(*path);
  try {
    if (!text) throw std::runtime_error("cannot read " + path->string());
    return Json::parse(*text);
  } catch (const std::exception& e) {
    logInfo("import of {} failed: {}", path->string(), e.what());
    prompts_.toastFailure(l10n::tr(texts::importFailed) + QStringLiteral(" ") +
                          unreadableFileText(notThisFile, text, e));
    Q_EMIT importFinished();
    return std::nullopt;
  }
}

void StoreWindowModel::askBeforeImport(const l10n::Text& heading, const QStringList& lines, std::function<void()> go) {
  const QString content = l10n::tr(heading) + QStringLiteral("\n") + lines.join(QLatin1Char('\n')) +
                          QStringLiteral("\n") + l10n::tr(texts::importAsk);
  QPointer<StoreWindowModel> self(this);
  prompts_.confirm(content, [self, go = std::move(go)](bool accept) {
    if (!self) return;
    if (!accept) {
      Q_EMIT self->importFinished();
      return;
    }
    go();
  });
}

void StoreWindowModel::finishImport(const std::optional<std::string>& failure) {
  if (failure) {
    prompts_.toastFailure(l10n::tr(texts::importFailed) + QStringLiteral(" ") + QString::fromStdString(*failure));
  } else {
    prompts_.toast(l10n::tr(texts::importSuccessful));
  }
  Q_EMIT importFinished();
}

void StoreWindowModel::writeExport(const std::filesystem::path& target, const char* what,
                                   const std::exception_ptr& failure, const Json& file) {
  if (failure) {
    logWarn("the {} were not exported: {}", what, describeFailure(failure));
    return;
  }
  try {
    files::writeAtomic(target, file.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    logWarn("the {} were not exported to {}: {}", what, target.string(), e.what());
    return;
  }
  prompts_.toast(l10n::tr(texts::exportSuccessful));
}

}  // namespace lumiqo::ui::tools

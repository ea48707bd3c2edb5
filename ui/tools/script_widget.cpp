#include "ui/tools/script_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/script_edit.h"
#include "ui/engine/engine_handle.h"
#include "ui/core/string_enhance.h"

namespace lumiqo::ui::tools {

using namespace widgets;
using namespace windows;

namespace texts = l10n::texts_editors;

namespace {

multi_window::ScreenRegistration registration("ScriptWidget", [](int windowId, const Json&, const ToolContext& tools) {
  return std::make_shared<ScriptWidget>(windowId, tools.engine.get(), tools);
});

// The script window's parts of the store window.
StoreWindowSpec scriptWindow(ScriptModel& model, WindowBus& bus) {
  StoreWindowSpec spec;
  spec.objectName = QStringLiteral("scriptWindow");
  spec.title = l10n::tr(texts::script);
  spec.loadingLook = true;
  spec.cellPrefix = QStringLiteral("script");
  spec.nameWidth = 200;
  spec.tableMaxHeight = 530;
  spec.rowName = [&model](int row) {
    return QString::fromStdString(model.rows()[static_cast<std::size_t>(row)].script.name.value_or(""));
  };
  spec.rowUrl = [&model](int row) {
    return QString::fromStdString(model.rows()[static_cast<std::size_t>(row)].script.url);
  };
  spec.enableEntry = [&model](QWidget* bar) -> QWidget* {
    auto* entry = new QWidget(bar);
    entry->setObjectName(QStringLiteral("enableScriptEntry"));
    entry->setFixedWidth(350);
    auto* entryLayout = new QHBoxLayout(entry);
    entryLayout->setContentsMargins(8, 4, 8, 4);
    auto* words = new QVBoxLayout();
    words->setSpacing(0);
    auto* title = new QLabel(l10n::tr(texts::enableScript), entry);
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(l10n::tr(texts::scriptSubtitle), entry);
    QFont small = subtitle->font();
    small.setPixelSize(12);
    subtitle->setFont(small);
    subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(theme::currentTheme().colorScheme.onSurfaceVariant.name()));
    words->addWidget(title);
    words->addWidget(subtitle);
    entryLayout->addLayout(words, 1);
    auto holder = ValueWrap<bool>::of(model.enabled());
    auto* enabled = new SwitchWidget(
        std::nullopt, holder, [&model](bool on) { model.setEnabled(on); }, 0.8, entry);
    enabled->setObjectName(QStringLiteral("scriptEnabled"));
    entryLayout->addWidget(enabled, 0, Qt::AlignVCenter);
    return entry;
  };
  spec.trailingButtons = [&bus](StoreWindow* view, QWidget* bar, QHBoxLayout* layout) {
    auto* log = textButton(EditorIcon::log, l10n::tr(texts::log), QStringLiteral("Log"), bar);
    log->setObjectName(QStringLiteral("log"));
    layout->addWidget(log);
    QObject::connect(log, &QToolButton::clicked, view,
                     [&bus, view] { multi_window::openScriptConsoleWindow(bus, view); });
  };
  spec.edit = [&model](StoreWindow* view, std::optional<int> index) {
    QPointer<StoreWindow> self(view);
    QPointer<ScriptModel> guard(&model);
    auto open = [self, guard](std::optional<ScriptRow> script, std::optional<QString> text) {
      if (!self || !guard) return;
      ScriptEdit::show(self, *guard, std::move(script), std::move(text), {});
    };
    if (!index) {
      open(std::nullopt, std::nullopt);
      return;
    }
    if (*index < 0 || *index >= static_cast<int>(model.rows().size())) return;
    ScriptRow row = model.rows()[static_cast<std::size_t>(*index)];
    model.scriptText(*index, [self, open, row](std::optional<QString> text) {
      if (!self || !text) return;
      open(row, text);
    });
  };
  return spec;
}

}  // namespace

// ---- the screen ----

ScriptWidget::ScriptWidget(int windowId, std::shared_ptr<EngineHandle> engine, const ToolContext& tools,
                           Scheduler& scheduler)
    : engine_(std::move(engine)),
      tools_(tools),
      prompts_(nullptr, tools.dialogs),
      model_(std::make_unique<ScriptModel>(windowId, *engine_, prompts_, &tools.bus, scheduler)) {
  WindowController controller(windowId, &tools.bus);
  ScriptModel* model = model_.get();
  closeKey_ = std::make_shared<KeyHandlerRegistration>();
  std::weak_ptr<KeyHandlerRegistration> own = closeKey_;
  // The window closes at once, also with a dialog open; a save still due is made first.
  *closeKey_ = tools.keyboard.addShortcut(keys::ctrlOrMeta(Qt::Key_W), [model, own, controller] {
    model->saveNow();
    if (auto registration = own.lock()) registration->reset();
    controller.close();
    return true;
  });
  escKey_ = tools.keyboard.addShortcut(KeyCombo{Qt::Key_Escape, {Qt::NoModifier}},
                                       [this] { return closeOpenMenu() || keys::closeOpenDialog(view_.data()); });
  // However else the window ends, a save still due is made before the engine stops.
  QPointer<ScriptModel> guard(model);
  engine_->beforeStop([guard] {
    if (guard) guard->saveNow();
  });
  model_->load();
}

ScriptWidget::~ScriptWidget() {
  closeKey_.reset();
  escKey_.reset();
}

QWidget* ScriptWidget::build(QWidget* parent) {
  auto* view = new StoreWindow(*model_, prompts_, scriptWindow(*model_, tools_.bus), parent);
  view_ = view;
  return view;
}

}  // namespace lumiqo::ui::tools

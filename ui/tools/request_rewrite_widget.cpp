#include "ui/tools/request_rewrite_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/strings.h"
#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/tool_controls.h"
#include "ui/widgets/icon_button.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/store_window.h"
#include "ui/tools/rewrite_rule_edit.h"
#include "ui/engine/engine_handle.h"
#include "ui/core/string_enhance.h"

namespace lumiqo::ui::tools {

using namespace widgets;
using namespace windows;

namespace texts = l10n::texts_editors;

namespace {

multi_window::ScreenRegistration registration("RequestRewriteWidget", [](int windowId, const Json&,
                                                                         const ToolContext& tools) {
  return std::make_shared<RequestRewriteWidget>(windowId, tools.engine.get(), tools);
});

QString actionText(RuleType type) {
  if (l10n::isZh()) return QString::fromStdString(std::string(label(type)));
  return QString::fromStdString(lumiqo::StringEnhance::camelCaseToSpaced(name(type)));
}

// The rules window's parts of the store window.
StoreWindowSpec rulesWindow(RequestRewriteModel& model, const ToolContext& tools) {
  StoreWindowSpec spec;
  spec.objectName = QStringLiteral("requestRewrite");
  spec.title = l10n::tr(texts::requestRewrite);
  spec.loadingLook = false;
  spec.cellPrefix = QStringLiteral("rule");
  spec.nameWidth = 130;
  spec.tableMaxHeight = 600;
  spec.rowName = [&model](int row) {
    return QString::fromStdString(model.rules()[static_cast<std::size_t>(row)].rule.name.value_or(""));
  };
  spec.rowUrl = [&model](int row) {
    return QString::fromStdString(model.rules()[static_cast<std::size_t>(row)].rule.url);
  };
  spec.columns.push_back({l10n::tr(texts::action), 130, [&model](int row, QWidget* rowWidget) -> QWidget* {
                            const RequestRewriteRule& rule = model.rules()[static_cast<std::size_t>(row)].rule;
                            auto* action = new QLabel(rule.isUnreadable() ? QStringLiteral("?") : actionText(rule.type),
                                                      rowWidget);
                            action->setTextFormat(Qt::PlainText);
                            action->setAlignment(Qt::AlignCenter);
                            return action;
                          }});
  spec.enableEntry = [&model](QWidget* bar) -> QWidget* {
    auto holder = ValueWrap<bool>::of(model.enabled());
    auto* enabled = new SwitchWidget(
        l10n::tr(texts::enableRequestRewrite), holder, [&model](bool on) { model.setEnabled(on); }, 0.8, bar);
    enabled->setObjectName(QStringLiteral("rewriteEnabled"));
    enabled->setFixedWidth(280);
    return enabled;
  };
  spec.leadingButtons = [&model](StoreWindow* view, QWidget* bar, QHBoxLayout* layout) {
    auto* refresh = widgets::iconButton(bar);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setIcon(editorIcon(EditorIcon::refresh, theme::currentTheme().colorScheme.primary));
    refresh->setIconSize(QSize(20, 20));
    refresh->setAutoRaise(true);
    refresh->setToolTip(l10n::tr(texts::refresh));
    setEnglishLabel(refresh, QStringLiteral("Refresh"));
    layout->addWidget(refresh);
    QObject::connect(refresh, &QToolButton::clicked, view, [&model] { model.refresh(); });
  };
  spec.edit = [&model, tools](StoreWindow* view, std::optional<int> index) {
    QPointer<StoreWindow> self(view);
    QPointer<RequestRewriteModel> guard(&model);
    model.editArgs(index, [self, guard, tools](RewriteRuleEditArgs args) {
      if (!self || !guard) return;
      RewriteRuleEdit::show(
          self, guard->engine(), std::move(args),
          [guard](std::optional<RequestRewriteRule> saved) {
            if (guard && saved) guard->reloadRows();
          },
          tools);
    });
  };
  return spec;
}

}  // namespace

// ---- the screen ----

RequestRewriteWidget::RequestRewriteWidget(int windowId, std::shared_ptr<EngineHandle> engine, const ToolContext& tools)
    : engine_(std::move(engine)),
      tools_(tools),
      prompts_(nullptr, tools.dialogs),
      model_(std::make_unique<RequestRewriteModel>(windowId, *engine_, prompts_, &tools.bus)) {
  closeKey_ =
      keys::closeWindowOnCtrlW(tools.keyboard, WindowController(windowId, &tools.bus), [this] { return closeOpen(); });
  escKey_ = tools.keyboard.addShortcut(KeyCombo{Qt::Key_Escape, {Qt::NoModifier}}, [this] { return closeOpen(); });
  model_->load();
}

RequestRewriteWidget::~RequestRewriteWidget() {
  closeKey_.reset();
  escKey_.reset();
}

bool RequestRewriteWidget::closeOpen() { return closeOpenMenu() || keys::closeOpenDialog(view_.data()); }

QWidget* RequestRewriteWidget::build(QWidget* parent) {
  auto* view = new StoreWindow(*model_, prompts_, rulesWindow(*model_, tools_), parent);
  view_ = view;
  return view;
}

}  // namespace lumiqo::ui::tools

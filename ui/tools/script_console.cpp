#include "ui/tools/script_console.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/strings.h"
#include "l10n/texts_tools.h"
#include "ui/app/multi_window.h"
#include "ui/testing/test_journal.h"
#include "ui/widgets/icon_button.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace windows;

namespace journal = testing::journal;

namespace {

constexpr int kTextPx = 13;

multi_window::ScreenRegistration registration("ScriptConsoleWidget",
                                              [](int windowId, const Json&, const ToolContext& tools) {
                                                return std::make_shared<ScriptConsoleWidget>(windowId, &tools.bus);
                                              });

// The two icons of the title bar, drawn in `color`.
QIcon followIcon(const QColor& color) {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(24, 8), QPointF(24, 32));
  p.drawLine(QPointF(14, 22), QPointF(24, 32));
  p.drawLine(QPointF(34, 22), QPointF(24, 32));
  p.drawLine(QPointF(10, 40), QPointF(38, 40));
  return QIcon(pixmap);
}

QIcon clearIcon(const QColor& color) {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(10, 13), QPointF(38, 13));
  p.drawLine(QPointF(19, 13), QPointF(20, 8));
  p.drawLine(QPointF(20, 8), QPointF(28, 8));
  p.drawLine(QPointF(28, 8), QPointF(29, 13));
  QPainterPath bin;
  bin.moveTo(14, 13);
  bin.lineTo(16, 40);
  bin.lineTo(32, 40);
  bin.lineTo(34, 13);
  p.drawPath(bin);
  p.drawLine(QPointF(21, 19), QPointF(21.5, 34));
  p.drawLine(QPointF(27, 19), QPointF(26.5, 34));
  return QIcon(pixmap);
}

// The console's view: a title bar and the list of lines, appended as they come. The list is a
// read-only text view, which lays out only what is on screen and lets the user select and copy.
class ConsoleView : public QWidget {
 public:
  ConsoleView(ScriptConsoleModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("scriptConsole"));
    const ThemeData& theme = currentTheme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    follow_ = widgets::iconButton(bar);
    follow_->setObjectName(QStringLiteral("followButton"));
    follow_->setToolTip(l10n::tr(l10n::texts_tools::scrollToEnd));
    follow_->setIconSize(QSize(20, 20));
    clear_ = widgets::iconButton(bar);
    clear_->setObjectName(QStringLiteral("clearButton"));
    clear_->setToolTip(l10n::tr(l10n::texts_tools::clear));
    clear_->setIconSize(QSize(20, 20));
    clear_->setIcon(clearIcon(theme.colorScheme.onSurface));
    auto* title = new QLabel(l10n::tr(l10n::texts_tools::log), bar);
    title->setObjectName(QStringLiteral("consoleTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    // The title is centred on the bar: the room of the buttons is kept free on the left too.
    auto* balance = new QWidget(bar);
    balance->setFixedWidth(2 * 32 + barLayout->spacing());
    follow_->setFixedSize(32, 32);
    clear_->setFixedSize(32, 32);
    barLayout->addWidget(balance);
    barLayout->addWidget(title, 1);
    barLayout->addWidget(follow_);
    barLayout->addWidget(clear_);
    layout->addWidget(bar);

    auto* area = new QFrame(this);
    area->setObjectName(QStringLiteral("consoleArea"));
    area->setStyleSheet(QStringLiteral("QFrame#consoleArea{border:1px solid %1;border-radius:4px;}")
                            .arg(theme.colorScheme.outlineVariant.name(QColor::HexArgb)));
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(1, 1, 1, 1);
    list_ = new QPlainTextEdit(area);
    list_->setObjectName(QStringLiteral("consoleLines"));
    list_->setReadOnly(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;}"));
    QFont font = list_->font();
    font.setPixelSize(kTextPx);
    list_->setFont(font);
    list_->document()->setDocumentMargin(6);
    areaLayout->addWidget(list_);
    layout->addWidget(area, 1);

    for (std::size_t i = 0; i < model_.lines().size(); ++i) append(model_.lines()[i]);
    showFollow();
    QScrollBar* scroll = list_->verticalScrollBar();
    scroll->setValue(model_.follow() ? scroll->maximum() : 0);

    connect(&model_, &ScriptConsoleModel::lineAdded, this, [this](int index) {
      append(model_.lines()[static_cast<std::size_t>(index)]);
      if (model_.follow()) QTimer::singleShot(ScriptConsoleWidget::kFollowDelay, this, [this] { scrollToEnd(); });
    });
    connect(&model_, &ScriptConsoleModel::cleared, this, [this] { list_->clear(); });
    connect(&model_, &ScriptConsoleModel::followChanged, this, [this](bool on) {
      showFollow();
      if (on) {
        stopScrolling();
        list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum());
      }
    });
    connect(follow_, &QToolButton::clicked, this, [this] { model_.toggleFollow(); });
    connect(clear_, &QToolButton::clicked, this, [this] { model_.clear(); });
  }

 private:
  void showFollow() {
    const ThemeData& theme = currentTheme();
    follow_->setIcon(followIcon(model_.follow() ? theme.colorScheme.primary : theme.colorScheme.onSurface));
    follow_->setProperty("on", model_.follow());
  }

  void append(const ScriptConsoleModel::Line& line) {
    const QColor normal = palette().color(QPalette::Text);
    const QColor color = ScriptConsoleModel::levelColor(line.level, normal);
    const QString time = ScriptConsoleModel::timeText(line.time);
    const QString level = QString::fromStdString(line.level);
    // Line breaks of the output stay inside its row.
    QString output = QString::fromStdString(line.output);
    output.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    output.replace(QLatin1Char('\n'), QChar::LineSeparator);
    output.replace(QLatin1Char('\r'), QChar::LineSeparator);

    QTextDocument* document = list_->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    block.setBottomMargin(2);
    if (document->isEmpty())
      cursor.setBlockFormat(block);
    else
      cursor.insertBlock(block);
    QTextCharFormat grey;
    grey.setForeground(statusColors().off);
    QTextCharFormat colored;
    colored.setForeground(color);
    QTextCharFormat plain;
    cursor.insertText(time, grey);
    cursor.insertText(QStringLiteral("  "), plain);
    cursor.insertText(level, colored);
    cursor.insertText(QStringLiteral("  "), plain);
    cursor.insertText(output, colored);
  }

  void stopScrolling() {
    if (animation_) animation_->stop();
  }

  void scrollToEnd() {
    QScrollBar* scroll = list_->verticalScrollBar();
    stopScrolling();
    auto* animation = new QPropertyAnimation(scroll, "value", this);
    animation->setDuration(static_cast<int>(ScriptConsoleWidget::kScrollTime.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(scroll->value());
    animation->setEndValue(scroll->maximum());
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

  ScriptConsoleModel& model_;
  QToolButton* follow_;
  QToolButton* clear_;
  QPlainTextEdit* list_;
  QPointer<QPropertyAnimation> animation_;
};

}  // namespace

// ---- model ----

ScriptConsoleModel::ScriptConsoleModel(Clock clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

Json ScriptConsoleModel::handle(const std::string& method, const Json& argument) {
  if (method == "consoleLog" && argument.is_object()) {
    auto level = argument.find("level");
    auto output = argument.find("output");
    if (level != argument.end() && level->is_string() && output != argument.end() && output->is_string()) {
      add(level->get<std::string>(), output->get<std::string>());
    }
  }
  return "ok";
}

void ScriptConsoleModel::add(std::string level, std::string output) {
  Json line = Json::object();
  line["kind"] = "line";
  line["level"] = level;
  line["output"] = output;
  lines_.push_back(Line{clock_(), std::move(level), std::move(output)});
  Q_EMIT lineAdded(static_cast<int>(lines_.size() - 1));
  journal::record(line);
}

void ScriptConsoleModel::clear() {
  lines_.clear();
  Q_EMIT cleared();
}

void ScriptConsoleModel::toggleFollow() {
  follow_ = !follow_;
  Q_EMIT followChanged(follow_);
}

QColor ScriptConsoleModel::levelColor(const std::string& level, const QColor& normal) {
  if (level == "error") return statusColors().error;
  if (level == "warn") return statusColors().warning;
  return normal;
}

QString ScriptConsoleModel::timeText(std::chrono::system_clock::time_point time) {
  return QString::fromStdString(DateTimeFormat::format(time));
}

// ---- screen ----

ScriptConsoleWidget::ScriptConsoleWidget(int windowId, WindowBus* bus, ScriptConsoleModel::Clock clock)
    : windowId_(windowId), bus_(bus), model_(std::move(clock)) {
  if (!bus_) return;
  // The handler is in place before the subscription can bring the first line.
  bus_->setMethodHandler([this](const std::string& method, const Json& argument, int, WindowBus::Reply reply) {
    reply.answer(model_.handle(method, argument));
  });
  bus_->invokeMethod(0, "registerConsoleLog", windowId_, [](std::exception_ptr, Json) {});
  // A new main window knows nothing of this console: it is told again, under the id this window
  // has now.
  bus_->setRejoinedHandler(
      [this] { bus_->invokeMethod(0, "registerConsoleLog", bus_->windowId(), [](std::exception_ptr, Json) {}); });
}

ScriptConsoleWidget::~ScriptConsoleWidget() {
  if (bus_) {
    bus_->setMethodHandler({});
    bus_->setRejoinedHandler({});
  }
}

QWidget* ScriptConsoleWidget::build(QWidget* parent) { return new ConsoleView(model_, parent); }

}  // namespace lumiqo::ui::tools

// Small shared controls: the busy indicator, the switch bound to a shared flag, the status dot,
// the placeholder that shows a control once an asynchronous value has arrived, and the thin
// progress bar.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QFuture>
#include <QFutureWatcher>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include "network/util/value_wrap.h"

class QProgressBar;

namespace lumiqo::ui::widgets {

// A spinning arc in the theme's primary colour.
class LoadingIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit LoadingIndicator(QWidget* parent = nullptr, int diameter = 36);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int diameter_;
  QVariantAnimation* spin_;
};

// A filled circle of `color` whose width and height equal `diameter`.
class Dot : public QWidget {
  Q_OBJECT

 public:
  Dot(QColor color, double diameter, QWidget* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(QColor color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  double diameter_;
};

// The switch itself: on while the holder holds true (off while it holds nothing).
class SwitchButton : public QAbstractButton {
  Q_OBJECT

 public:
  SwitchButton(std::shared_ptr<ValueWrap<bool>> holder, double scale, QWidget* parent = nullptr);
  bool isOn() const { return holder_->value.value_or(false); }
  QSize sizeHint() const override;
  std::function<void(bool)> onUserChange;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override;
  void checkStateSet() override {}

 private:
  std::shared_ptr<ValueWrap<bool>> holder_;
  double scale_;
};

// A switch bound to a shared flag; with a title, a dense row of the title and the switch. A
// user's change stores the new value in the holder and redraws, then calls the callback.
class SwitchWidget : public QWidget {
  Q_OBJECT

 public:
  SwitchWidget(std::optional<QString> title, std::shared_ptr<ValueWrap<bool>> value,
               std::function<void(bool)> onChanged, double scale = 1.0, QWidget* parent = nullptr);
  SwitchButton* button() const { return button_; }
  bool isOn() const { return button_->isOn(); }
  // Re-reads the holder (another control changed it).
  void refresh() { button_->update(); }

 private:
  SwitchButton* button_;
};

// A thin progress bar of `height` in the theme's colours: the primary colour on the outline
// colour; with the range 0 … 0 it moves without a value.
void styleThinProgressBar(QProgressBar* bar, int height);

// Shows nothing (or, with `loading`, a centred busy indicator) until `future` completes, then
// what `builder` makes of its value. A failed future shows the failure's text in place of it.
QWidget* makeFuturePlaceholder(bool loading, QWidget* parent);
void fillFuturePlaceholder(QWidget* placeholder, QWidget* content);
QWidget* futureFailureLabel(const QString& text);

template <typename T>
QWidget* futureWidget(QFuture<T> future, std::function<QWidget*(const T&)> builder, bool loading = false,
                      QWidget* parent = nullptr) {
  QWidget* area = makeFuturePlaceholder(loading, parent);
  auto* watcher = new QFutureWatcher<T>(area);
  QObject::connect(watcher, &QFutureWatcher<T>::finished, area, [area, watcher, builder] {
    QWidget* content = nullptr;
    try {
      QFuture<T> done = watcher->future();
      if (done.resultCount() == 0) {
        done.waitForFinished();  // rethrows a stored failure
        throw std::runtime_error("no value");
      }
      content = builder(done.result());
    } catch (const std::exception& e) {
      content = futureFailureLabel(QString::fromUtf8(e.what()));
    } catch (...) {
      content = futureFailureLabel(QStringLiteral("?"));
    }
    fillFuturePlaceholder(area, content);
    watcher->deleteLater();
  });
  watcher->setFuture(future);
  return area;
}

}  // namespace lumiqo::ui::widgets

// The body viewer: the body of one captured request or response under a row of view tabs (text,
// URL-decoded, JSON text, JSON tree, image, hex; WebSocket frames under every tab), with Copy,
// Encode and New Window in its title row. Embedded (the request editor's response pane, the main
// window's detail) or as the whole screen of a body window ({"name": "HttpBodyWidget"}). A
// captured body let go by the capture budget shows "The body was released to save memory" in its
// place, and Encode and New Window say so.
//
//   auto* viewer = new HttpBodyWidget(response, {.inNewWindow = false, .hideRequestRewrite = true}, parent);
//   viewer->setMessage(nextResponse);   // keeps the tab position
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include "network/http/http_message.h"
#include "ui/widgets/key_handlers.h"
#include "ui/app/tool_context.h"
#include "ui/windows/window_bus.h"
#include "ui/tools/http_body_model.h"

class QVBoxLayout;

namespace lumiqo::ui::widgets {
class JsonText;
class JsonViewer;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// The body view under the tabs: one message in one view. What a view shows is made from a copy
// of the body (at most `limit` bytes of it, with a note when there is more): at once for a small
// body, on a worker for a big one, the view staying empty meanwhile; a message's views share
// what they were made from (the text views their text, the two JSON views the parsed value).
class HttpBodyView : public QWidget {
  Q_OBJECT

 public:
  // Copies from its views go to `clipboard`, which outlives the view.
  HttpBodyView(std::shared_ptr<HttpMessage> message, ViewType view, Clipboard& clipboard, QWidget* parent = nullptr,
               std::size_t limit = kDefaultBodyLimit);
  ~HttpBodyView() override;

  // What a view is made from (shared by the views that show the same content).
  struct Made;

  // Shows `message` in `view`; writes {"kind":"output","text"} when either changed.
  void changeState(std::shared_ptr<HttpMessage> message, ViewType view);
  // Hands the text of the current view (Copy, Encode), or nothing, to `take` on the UI thread:
  // at once when there is nothing to compute, else when a worker has made it; never once the view
  // is gone.
  void withBody(std::function<void(std::optional<QString>)> take);
  ViewType viewType() const { return view_; }
  const std::shared_ptr<HttpMessage>& message() const { return message_; }
  // The widget of the current view (tests look inside), nullptr while it is being made.
  QWidget* content() const { return content_; }
  // The note above it ("Not valid JSON from byte 3 on; shown as text."), or nullptr.
  QLabel* note() const { return note_; }
  // True once the current view is in place: made, formatted and laid out.
  bool ready() const { return ready_; }

 Q_SIGNALS:
  // The current view is in place.
  void shown();

 private:
  void rebuild();
  void journalOutput();
  void place(QWidget* content, bool fills);
  void showMade(const Made& made);
  // Once `content` is in place (its own formatting and layout done): ready, shown().
  void settleWhenDone(QWidget* content);
  void settle();
  const BodySnapshot& snapshot();
  QWidget* frames();
  QWidget* textView(std::shared_ptr<const widgets::PlainText> text);
  QWidget* hexView(std::shared_ptr<const Bytes> bytes);
  QWidget* image(const QImage& picture);

  std::shared_ptr<HttpMessage> message_;
  ViewType view_;
  Clipboard& clipboard_;
  std::size_t limit_;
  std::optional<BodySnapshot> snapshot_;
  std::vector<std::pair<int, std::shared_ptr<const Made>>> made_;
  std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
  QElapsedTimer since_;
  bool ready_ = false;
  QPointer<QWidget> content_;
  QPointer<QLabel> note_;
  QVBoxLayout* layout_;
};

struct HttpBodyOptions {
  bool inNewWindow = false;
  // The controller of the viewer's own window (Ctrl/Meta + W on the tools' keyboard closes it).
  std::optional<windows::WindowController> windowController;
  bool hideRequestRewrite = true;
  // Where Encode and New Window open their windows (the tools' bus when null; nowhere without
  // either).
  windows::WindowBus* bus = nullptr;
  // The tool window's objects (its keyboard, the rule dialog's engine and file dialogs), when the
  // viewer is in one; they outlive the viewer.
  const windows::ToolContext* tools = nullptr;
  // The most of a body the views show: the tool window's limit (ToolContext::bodyLimit) unless
  // given here.
  std::optional<std::size_t> bodyLimit;
};

class HttpBodyWidget : public QWidget {
  Q_OBJECT

 public:
  // Copy and the views' copies go to `clipboard`, which outlives the viewer.
  HttpBodyWidget(std::shared_ptr<HttpMessage> message, Clipboard& clipboard, HttpBodyOptions options = {},
                 QWidget* parent = nullptr);
  ~HttpBodyWidget() override;

  // Shows another message (or none); the selected tab position stays (clamped to the last tab).
  void setMessage(std::shared_ptr<HttpMessage> message);
  const std::shared_ptr<HttpMessage>& message() const { return message_; }

  const Tabs& tabs() const { return tabs_; }
  int selectedIndex() const { return selectedIndex_; }
  // Picks a tab, as a click on it does.
  void selectTab(int index);
  // True once a tab was picked.
  bool picked() const { return picked_; }
  // True while nothing is shown (no message, or an empty body without frames).
  bool showsNothing() const;
  HttpBodyView* bodyView() const { return body_; }
  QTabBar* tabBar() const { return tabBar_; }
  // The buttons of the title row, by English label ("Copy", "Request Rewrite", "Encode",
  // "New Window"); nullptr for one not shown.
  QWidget* button(const QString& englishLabel) const;

  // The title-row actions.
  void copy();
  void encode();
  void openNew();
  void showRequestRewrite();

 private:
  // The bus Encode and New Window open their windows over, or nullptr.
  windows::WindowBus* windowBus() const;
  void redraw();
  QWidget* titleWidget(bool inNewWindow);
  // Tells that the body was released (a toast), when it was.
  bool toldReleased();

  std::shared_ptr<HttpMessage> message_;
  Clipboard& clipboard_;
  HttpBodyOptions options_;
  int selectedIndex_ = 0;
  // The user picked a tab: from then on its position is kept; until then each body opens on its
  // opening tab.
  bool picked_ = false;
  Tabs tabs_;
  QPointer<QWidget> frame_;
  QPointer<QLabel> title_;
  QPointer<QTabBar> tabBar_;
  QPointer<HttpBodyView> body_;
  std::vector<std::pair<QString, QPointer<QWidget>>> buttons_;
  QVBoxLayout* bodyColumn_ = nullptr;
  std::shared_ptr<widgets::KeyHandlerRegistration> closeKey_;
  bool filling_ = false;
};

}  // namespace lumiqo::ui::tools

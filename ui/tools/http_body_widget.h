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

#include <memory>
#include <optional>

#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include "network/http/http_message.h"
#include "ui/widgets/key_handlers.h"
#include "ui/windows/tool_context.h"
#include "ui/windows/window_bus.h"
#include "ui/tools/http_body_model.h"

class QLabel;
class QVBoxLayout;

namespace lumiqo::ui::widgets {
class JsonText;
class JsonViewer;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// The body view under the tabs: one message in one view.
class HttpBodyView : public QWidget {
  Q_OBJECT

 public:
  // Copies from its views go to `clipboard`, which outlives the view.
  HttpBodyView(std::shared_ptr<HttpMessage> message, ViewType view, Clipboard& clipboard, QWidget* parent = nullptr);

  // Shows `message` in `view`; writes {"kind":"output","text"} when either changed.
  void changeState(std::shared_ptr<HttpMessage> message, ViewType view);
  // The text of the current view (Copy, Encode), or nothing.
  std::optional<QString> body() const;
  ViewType viewType() const { return view_; }
  const std::shared_ptr<HttpMessage>& message() const { return message_; }
  // The widget of the current view (tests look inside).
  QWidget* content() const { return content_; }

 private:
  void rebuild();
  QWidget* frames();
  QWidget* textView(const QString& text, bool withCursor);
  QWidget* image();

  std::shared_ptr<HttpMessage> message_;
  ViewType view_;
  Clipboard& clipboard_;
  QPointer<QWidget> content_;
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
  void selectTab(int index);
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

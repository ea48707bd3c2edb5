// The request editor (start object {"name": "RequestEditor", "request"}): method, URL, query
// parameters, headers and body of a request, sent through the main window's proxy while it runs
// (otherwise through the system proxy or directly), and the response beside it. A curl command on
// the clipboard can become the edited request.
//
//   multi_window::openRequestEditorWindow(bus, capturedRequest, this);   // from another window
#pragma once

#include <memory>
#include <optional>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <QComboBox>
#include <QLineEdit>

#include "ui/widgets/key_handlers.h"
#include "ui/windows/window_bus.h"
#include "ui/tools/http_body_widget.h"
#include "ui/tools/key_val_widget.h"
#include "ui/tools/request_editor_model.h"
#include "ui/theme/fluent_app.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class RequestEditor : public QWidget, private RequestEditorModel::SendView {
  Q_OBJECT

 public:
  // `model` outlives rebuilds of the window (its screen holds it), `tools` outlive the editor; a
  // controller closes the window on Ctrl/Meta + W. `checkClipboard`: run the curl check once
  // shown (a start without request).
  RequestEditor(std::shared_ptr<RequestEditorModel> model, const windows::ToolContext& tools,
                std::optional<windows::WindowController> controller, bool checkClipboard = false,
                QWidget* parent = nullptr);
  ~RequestEditor() override;

  RequestEditorModel& model() { return *model_; }

  // Send (RequestEditorModel::send): the model builds the request, asks window 0 for its proxy
  // and sends; the editor shows what the model says.
  void sendRequest();
  // The curl check: a clipboard text that begins with "curl" asks whether to convert it.
  void curlParse();

  QLineEdit* urlField() const { return url_; }
  QComboBox* methodList() const { return method_; }
  KeyValWidget* paramTable() const { return params_; }
  QPlainTextEdit* bodyField() const { return body_; }
  // The response pane's body viewer (while a response is shown).
  HttpBodyWidget* responseBody() const { return responseBody_; }
  QString statusText() const;
  // The reason shown in the response pane for a send without response ("" when none is shown).
  QString failureText() const;
  // The notes above a response (how it went out, a cut body), "" for none.
  QString responseNote() const;
  bool progressShown() const;

 private:
  QWidget* requestLine();
  QWidget* requestPane();
  QWidget* responseArea();
  // What a send shows (RequestEditorModel::SendView).
  void showResponse() override;
  void showProgress() override;
  void sendFailed(SendFailure failure) override;
  void responseArrived(const std::shared_ptr<HttpResponse>& response) override;
  // The end-to-end test actions (request_editor_actions.cpp).
  void registerActions();

  std::shared_ptr<RequestEditorModel> model_;
  windows::ToolContext tools_;
  std::optional<windows::WindowController> controller_;
  std::shared_ptr<EngineHandle> engine_;
  QPointer<QLineEdit> url_;
  QPointer<QComboBox> method_;
  QPointer<KeyValWidget> params_;
  QPointer<KeyValWidget> headers_;
  QPointer<QPlainTextEdit> body_;
  QPointer<QTabBar> requestTabs_;
  QPointer<QStackedWidget> responseStack_;
  QPointer<QWidget> responsePane_;
  QVBoxLayout* responseLayout_ = nullptr;
  QPointer<QLabel> status_;
  QPointer<QTabBar> responseTabs_;
  QPointer<HttpBodyWidget> responseBody_;
  KeyValModel responseHeaders_;
  bool bodyShown_ = false;
  std::shared_ptr<widgets::KeyHandlerRegistration> closeKey_;
  widgets::KeyHandlerRegistration sendKey_;
  widgets::KeyHandlerRegistration pasteKey_;
};

// The tool-window screen: the editor with its window's controller.
class RequestEditorScreen final : public theme::Screen {
 public:
  RequestEditorScreen(int windowId, std::shared_ptr<HttpRequest> request, const windows::ToolContext& tools);
  std::string name() const override { return "RequestEditor"; }
  QWidget* build(QWidget* parent) override;
  RequestEditor* editor() const { return editor_; }

 private:
  int windowId_;
  std::shared_ptr<RequestEditorModel> model_;
  windows::ToolContext tools_;
  bool checked_ = false;
  QPointer<RequestEditor> editor_;
};

}  // namespace lumiqo::ui::tools

namespace lumiqo::ui::windows::multi_window {
// Opens a request editor window for `request` (none: an empty editor), titled "HTTP请求" /
// "HTTP Request", (100, 100, 1100 r, 750 r), centred, shown, while `context` is still there; over
// `bus`.
void openRequestEditorWindow(windows::WindowBus& bus, std::shared_ptr<HttpRequest> request, QWidget* context);
}  // namespace lumiqo::ui::windows::multi_window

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

// One key/value table over its model's rows: editable (check box, key, value, remove, "Add") or
// read-only.
class KeyValWidget : public QWidget {
  Q_OBJECT

 public:
  KeyValWidget(KeyValModel& model, bool readOnly, QWidget* parent = nullptr);
  // The rows anew from the model (URL edits, a new message).
  void refresh();
  int rowCount() const;
  // The row's fields, for tests and actions.
  QPlainTextEdit* keyField(int row) const;
  QPlainTextEdit* valueField(int row) const;
  // Edits as a user makes them; each runs the table-to-URL direction where there is one.
  void setEnabled(int row, bool enabled);
  void setKey(int row, const QString& key);
  void setValue(int row, const QString& value);
  void removeRow(int row);
  void addRow();

 Q_SIGNALS:
  // A key, value, check box or removal changed the rows (not an added empty row).
  void edited();

 private:
  struct RowWidgets;
  void rebuildRows();
  KeyValModel& model_;
  bool readOnly_;
  QVBoxLayout* rows_;
  std::vector<std::shared_ptr<RowWidgets>> widgets_;
  bool filling_ = false;
};

class RequestEditor : public QWidget {
  Q_OBJECT

 public:
  // `model` outlives rebuilds of the window (its screen holds it), `tools` outlive the editor; a
  // controller closes the window on Ctrl/Meta + W. `checkClipboard`: run the curl check once
  // shown (a start without request).
  RequestEditor(std::shared_ptr<RequestEditorModel> model, const windows::ToolContext& tools,
                std::optional<windows::WindowController> controller, bool checkClipboard = false, QWidget* parent = nullptr);
  ~RequestEditor() override;

  RequestEditorModel& model() { return *model_; }

  // Send: builds the request, asks window 0 for its proxy and sends.
  void sendRequest();
  // The curl check: a clipboard text that begins with "curl" asks whether to convert it.
  void curlParse();

  // How long "getProxyInfo" may take before the send goes on without the local proxy.
  static void setProxyInfoPatience(std::chrono::milliseconds patience);
  // How long a send waits for its response (15 s).
  static void setSendTimeout(std::chrono::milliseconds timeout);

  QLineEdit* urlField() const { return url_; }
  QComboBox* methodList() const { return method_; }
  KeyValWidget* paramTable() const { return params_; }
  KeyValWidget* headerTable() const { return headers_; }
  QPlainTextEdit* bodyField() const { return body_; }
  QTabBar* requestTabs() const { return requestTabs_; }
  // The response pane's tabs and body viewer (while a response is shown).
  QTabBar* responseTabs() const { return responseTabs_; }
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
  void showResponse();
  void showFailure(const QString& title, const QString& detail);
  void setProgress(RequestEditorModel::Progress progress);
  // Asks window 0 for its proxy: `then` gets it, or nothing and why there is none.
  void askProxy(std::function<void(std::optional<ProxyInfo>, std::optional<NoProxy>)> then);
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

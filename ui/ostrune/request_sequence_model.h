// The model half of the capture view: the requests it shows (the master list narrowed by the
// filter in force), the count tip, the debounced repaint and the clearing of the list.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QString>

#include "network/http/http_message.h"
#include "ui/desktop/search_model.h"
#include "ui/utils/listenable_list.h"
#include "ui/utils/scheduler.h"

namespace lumiqo::ui {

using CapturedRequests = ListenableList<std::shared_ptr<HttpRequest>>;

// What the model tells the preview pane beside the list.
class PreviewerHooks {
 public:
  virtual ~PreviewerHooks() = default;
  virtual void setReadyVideo(bool ready) = 0;
  // Forget the request on show: it may not be in the new view.
  virtual void clearCurrentRequest() = 0;
};

class RequestSequenceModel {
 public:
  static constexpr std::chrono::milliseconds kRepaintDelay{1500};

  RequestSequenceModel(CapturedRequests& capturedRequests, std::function<void(const QString&)> onOperationTip,
                       Scheduler& scheduler = Scheduler::qt());
  ~RequestSequenceModel();

  // Takes the master list over and applies the filter in force.
  void initState();
  // Makes `model` the filter and rebuilds the view from the master list.
  void search(SearchModel model);
  std::size_t viewCount() const { return viewRequests.size(); }
  // Hands "[" + viewCount + "]" to the tip receiver.
  void updateOperationTipNitfier();
  // A repaint at most once per 1500 ms: the first call of a burst sends the tip at once and
  // schedules the repaint; further calls while it is pending do nothing.
  void changeState();
  // In one repaint: empties the view, sends "[0]" and clears the master list.
  void clean();

  std::deque<std::shared_ptr<HttpRequest>> viewRequests;
  bool repaintPending = false;
  // Selection flags of the shown requests, by request id; every shown request carries this map.
  std::shared_ptr<std::map<std::string, bool>> checkedById = std::make_shared<std::map<std::string, bool>>();
  SearchModel searchModel = defaultSearchModel();
  PreviewerHooks* previewer = nullptr;
  // Redraws the view.
  std::function<void()> repaint;

 private:
  void doRepaint() {
    if (repaint) repaint();
  }

  CapturedRequests& capturedRequests_;
  std::function<void(const QString&)> onOperationTip_;
  Scheduler& scheduler_;
  // Cleared when the model goes, so a repaint that fires afterwards is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui

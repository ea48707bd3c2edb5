#include "ui/ostrune/request_sequence_model.h"

namespace lumiqo::ui {

RequestSequenceModel::RequestSequenceModel(CapturedRequests& capturedRequests,
                                           std::function<void(const QString&)> onOperationTip, Scheduler& scheduler)
    : capturedRequests_(capturedRequests), onOperationTip_(std::move(onOperationTip)), scheduler_(scheduler) {}

RequestSequenceModel::~RequestSequenceModel() { *alive_ = false; }

void RequestSequenceModel::initState() {
  viewRequests.assign(capturedRequests_.begin(), capturedRequests_.end());
  search(searchModel);
}

void RequestSequenceModel::search(SearchModel model) {
  searchModel = std::move(model);
  std::deque<std::shared_ptr<HttpRequest>> candidates;
  for (const auto& request : capturedRequests_) {
    if (searchModel.isEmpty() || searchModel.filter(*request, request->response.get())) candidates.push_back(request);
  }
  viewRequests = std::move(candidates);
  if (previewer) {
    const bool media = searchModel.responseContentType == ContentType::video ||
                       searchModel.responseContentType == ContentType::audio;
    previewer->setReadyVideo(media);
    previewer->clearCurrentRequest();
  }
  updateOperationTipNitfier();
  doRepaint();
}

void RequestSequenceModel::updateOperationTipNitfier() {
  if (onOperationTip_) onOperationTip_(QStringLiteral("[%1]").arg(viewCount()));
}

void RequestSequenceModel::changeState() {
  if (repaintPending) return;
  repaintPending = true;
  updateOperationTipNitfier();
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kRepaintDelay, [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    repaintPending = false;
    doRepaint();
  });
}

void RequestSequenceModel::clean() {
  viewRequests.clear();
  updateOperationTipNitfier();
  capturedRequests_.clear();
  doRepaint();
}

}  // namespace lumiqo::ui

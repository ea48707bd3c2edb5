// The preview pane beside the capture list: the selected exchange as an image, played in the
// pane's video player, or a hint. Before another exchange replaces the player's media while a
// live recording runs, the pane asks whether to stop it.
//
// `Previewer` is the handle the capture view keeps; its holders survive rebuilds of the pane.
// `PreviewerState` holds the pane's rules (made when the pane is first shown) and, once the pane
// first needs one, its player for the handle's life; `PreviewerView` draws it. Each change of what
// the pane shows is written to the test journal as
// {"kind":"pane","content":"hint"|"image"|"video","url"} (url null when no request is selected).
#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "network/util/value_wrap.h"
#include "network/http/http_message.h"
#include "ui/shell/player/player_handle.h"

class QLabel;

namespace lumiqo::ui::shell {

class PreviewerState;

class Previewer {
 public:
  Previewer();
  ~Previewer();
  Previewer(const Previewer&) = delete;
  Previewer& operator=(const Previewer&) = delete;

  std::shared_ptr<ValueWrap<QString>> videoTrackUrl;
  std::shared_ptr<ValueWrap<QString>> audioTrackUrl;
  std::shared_ptr<ValueWrap<RequestPtr>> currentRequest;
  // With no request selected, the idle player lies under the hint.
  std::shared_ptr<ValueWrap<bool>> readyVideo;

  // Shows `request` with its paired tracks (empty texts when none); gives what the live state's
  // change gives (true without a state).
  QFuture<bool> change(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl);
  // Stores the flag and repaints the live state.
  void setReadyVideo(bool flag);
  // The live state (the handle's key), or nullptr before the pane was first shown.
  PreviewerState* state() const { return state_.get(); }
  // The state, made on first use (the pane's first show).
  PreviewerState& ensureState();

 private:
  std::unique_ptr<PreviewerState> state_;
};

class PreviewerState : public QObject {
  Q_OBJECT

 public:
  enum class Content { hint, hintWithPlayer, image, player };

  explicit PreviewerState(Previewer& handle);
  ~PreviewerState() override;

  // Stores the three; while the player records, asks first: Confirm stops the recording and
  // loads, Cancel keeps the recording and the player's media (the pane shows the new selection),
  // a click beside the question changes nothing (false).
  QFuture<bool> change(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl);
  // Repaints the pane.
  void changeState();

  // What the pane shows now.
  Content content() const;
  // 0 dark, 1 light: the box behind an image.
  int background() const { return background_; }
  void setBackground(int value);
  // The pane's player once it has been made, else nullptr.
  PlayerHandle* player() const { return player_.get(); }
  // The player, asked for on first use (the first media loaded, or the idle player's first show):
  // its library is loaded off the UI thread, then the player is made, takes the pane's selection
  // and the pane repaints (at once when the library is loaded already). Until then, and for good
  // when the library cannot be loaded, nullptr.
  PlayerHandle* ensurePlayer();
  Previewer& handle() const { return handle_; }
  // The widget the question opens over.
  void setContext(QWidget* context) { context_ = context; }
  QWidget* context() const { return context_; }

  // The image of a request's response: a green question mark without a response, a red error
  // icon for a failure report, for an image the picture made from the captured body while it is
  // held, else fetched anew from the request's URL (a circular progress while a raster loads, the
  // image-search icon while an SVG loads, a red error icon when it fails), otherwise a green icon
  // of its kind.
  static QWidget* getImage(const RequestPtr& request, QWidget* parent = nullptr);
  // The dark / light selector under an image.
  QWidget* backgroundColorSegBtn(QWidget* parent);

 Q_SIGNALS:
  void changed();

 private:
  void journalContent();
  // Only video and audio (or a request still waiting for its answer) are handed to the player;
  // anything else leaves it empty.
  void loadIntoPlayer(const RequestPtr& request, const QString& video, const QString& audio);

  Previewer& handle_;
  enum class PlayerPhase { none, loading, made, failed };  // failed: the pane does without
  std::unique_ptr<PlayerHandle> player_;
  PlayerPhase playerPhase_ = PlayerPhase::none;
  int background_ = 0;
  QPointer<QWidget> context_;
  std::optional<std::pair<std::string, std::string>> journaled_;
};

// The pane on screen: a black box with rounded corners.
class PreviewerView : public QWidget {
  Q_OBJECT

 public:
  // `player` is what the pane's video player works with.
  PreviewerView(Previewer& previewer, PlayerServices player, AppConfiguration& settings, QWidget* parent = nullptr);
  ~PreviewerView() override;

  PreviewerState& state() const { return state_; }
  // The player while it is on screen (a VideoPlayerView).
  QWidget* playerView() const;
  QLabel* hint() const { return hint_; }
  QWidget* imageColumn() const { return imageColumn_.data(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void place();

  PreviewerState& state_;
  PlayerServices player_;
  AppConfiguration& settings_;
  QLabel* hint_;
  QPointer<QWidget> playerView_;
  QPointer<QWidget> imageColumn_;
  RequestPtr shownImage_;
};

}  // namespace lumiqo::ui::shell

// The live capture feed into a running window: a feeder thread reports 1,000 exchanges a second
// for 30 s through the capture bridge's listener and the capture store (each response 20 exchanges after its request,
// so most responses land in a later hand-over than their request) into the home page's feed,
// with the capture view on a shown top-level window and the application's event loop running.
// Reported: the longest UI-thread stall (the largest gap of a 1 ms heartbeat timer) and its 99th
// percentile, and the frame time: from the moment the UI thread got an exchange to the end of
// the first window paint whose list holds its row (median and 95th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "network/http/http_message.h"
#include "ui/core/configuration.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/shell/home_page.h"
#include "ui/shell/capture/capture_view.h"
#include "ui/shell/player/media_relay.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/system_tray.h"
#include "ui/windows/window_bus.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

constexpr int kResponseLag = 20;

// One synthetic exchange of a kind that cycles through video, image, page and script.
std::pair<std::shared_ptr<HttpRequest>, std::shared_ptr<HttpResponse>> exchange(int i) {
  static const char* types[] = {"video/mp4", "image/png", "text/html", "application/javascript"};
  auto request = std::make_shared<HttpRequest>(
      HttpMethod::get, "https://cdn" + std::to_string(i % 7) + ".example.com/live/" + std::to_string(i) + "/item.bin");
  request->headers.add("Host", "cdn.example.com");
  request->headers.add("User-Agent", "bench");
  request->requestId = newRequestId();
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(i % 50 == 0 ? 403 : 200));
  response->headers.add("Content-Type", types[i % 4]);
  response->headers.add("Content-Length", "256");
  response->body = Bytes(256, 'x');
  response->requestId = request->requestId;
  response->request = request;
  request->response = response;
  return {request, response};
}

double percentile(std::vector<double> values, int p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * p / 100)];
}

// Paints the window at its update request and then tells which rows the paint held.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* window, std::function<void()> painted) : window_(window), painted_(std::move(painted)) {
    window_->installEventFilter(this);
  }
  int paints = 0;
  std::vector<double> paintMs;  // each paint of the window

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != window_ || event->type() != QEvent::UpdateRequest) return false;
    QElapsedTimer clock;
    clock.start();
    static_cast<QObject*>(window_)->event(event);  // past the filters
    paintMs.push_back(clock.nsecsElapsed() / 1e6);
    ++paints;
    painted_();
    return true;
  }

 private:
  QWidget* window_;
  std::function<void()> painted_;
};

void BM_LiveFeed(benchmark::State& state) {
  const int perSecond = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  const int total = perSecond * seconds;
  const auto folder = std::filesystem::temp_directory_path() / ("lumiqo-bench-live-" + std::to_string(::getpid()));
  for (auto _ : state) {
    std::vector<double> gapsMs;
    std::vector<double> framesMs;
    int paints = 0;
    std::vector<double> paintMs;
    std::size_t rows = 0;
    {
      AppConfiguration settings(folder / "UiConfig", folder);
      EngineHandle engine(EngineOptions{folder / "settings", folder / "support", 1});
      ShutdownCoordinator exit;
      std::unique_ptr<SystemTray> tray = SystemTray::make();
      CaptureBudget budget;
      Seams seams;
      media::FfmpegRunner ffmpeg{seams};
      MediaRelay relay;
      DownloadManager downloads;
      FileDialogs dialogs;
      MemoryWindowHub hub;
      std::shared_ptr<MemoryWindowBus> bus = hub.connect(0);
      CaptureStore store(budget);
      CaptureBridge bridge(store);
      HomePageState home(engine, settings,
                         ShellContext{exit, *tray, budget, ffmpeg, relay, downloads, settings, dialogs, *bus, seams},
                         store);
      CaptureViewState& view = home.ensureSequence();

      QWidget window;
      auto* column = new QVBoxLayout(&window);
      column->setContentsMargins(0, 0, 0, 0);
      auto* screen = new CaptureView(view, &window);
      column->addWidget(screen);
      window.resize(1100, 600);
      window.show();
      // "All" content: every request is a row from its request on, in arrival order.
      SearchModel all = defaultSearchModel();
      all.responseContentType.reset();
      home.search(all);

      // When the UI thread got each exchange, in order (= its row's place).
      QElapsedTimer clock;
      clock.start();
      std::vector<qint64> arrivals;
      arrivals.reserve(static_cast<std::size_t>(total));
      QObject::connect(&store, &CaptureStore::added,
                       [&](const std::shared_ptr<HttpRequest>&) { arrivals.push_back(clock.nsecsElapsed()); });
      std::size_t painted = 0;
      PaintWatch watch(&window, [&] {
        if (screen->showsIdle()) return;
        const std::size_t shown = static_cast<std::size_t>(view.listModel().rowCount());
        if (shown > painted && painted < arrivals.size()) {
          framesMs.push_back((clock.nsecsElapsed() - arrivals[painted]) / 1e6);
        }
        painted = std::max(painted, shown);
      });

      // The heartbeat: its largest gap is the longest the UI thread was away.
      qint64 lastBeat = -1;
      QTimer heartbeat;
      heartbeat.setTimerType(Qt::PreciseTimer);
      heartbeat.setInterval(1);
      QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastBeat >= 0) gapsMs.push_back((now - lastBeat) / 1e6);
        lastBeat = now;
      });
      heartbeat.start();

      std::atomic<bool> done{false};
      std::thread feeder([&] {
        auto listener = bridge.listener();
        std::deque<std::shared_ptr<HttpResponse>> answers;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
          auto [request, response] = exchange(i);
          listener->onRequest(request);
          answers.push_back(response);
          if (answers.size() > kResponseLag) {
            listener->onResponse(answers.front());
            answers.pop_front();
          }
          std::this_thread::sleep_until(start +
                                        std::chrono::microseconds(static_cast<long long>(i + 1) * 1000000 / perSecond));
        }
        for (auto& response : answers) listener->onResponse(response);
        done = true;
      });
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done && arrivals.size() == static_cast<std::size_t>(total)) loop.quit();
      });
      poll.start(50);
      loop.exec();
      feeder.join();
      // The rows still to be painted.
      QTimer::singleShot(2000, &loop, &QEventLoop::quit);
      loop.exec();
      heartbeat.stop();
      paints = watch.paints;
      paintMs = watch.paintMs;
      rows = view.model().viewCount();
    }
    state.counters["stallMaxMs"] = gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
    state.counters["stallP99Ms"] = percentile(gapsMs, 99);
    state.counters["frameMedianMs"] = percentile(framesMs, 50);
    state.counters["frameP95Ms"] = percentile(framesMs, 95);
    state.counters["framesWithRows"] = static_cast<double>(framesMs.size());
    state.counters["paints"] = paints;
    state.counters["paintMedianMs"] = percentile(paintMs, 50);
    state.counters["paintMaxMs"] = paintMs.empty() ? 0 : *std::max_element(paintMs.begin(), paintMs.end());
    state.counters["rowsShown"] = static_cast<double>(rows);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(BM_LiveFeed)->Args({1000, 30})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

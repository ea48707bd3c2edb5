// The main window's capture view under load, offscreen: synthetic exchanges go through the
// capture bridge (the engine's listener side, snapshots and all) into the home page's feed at a
// steady rate, while the list on screen repaints as it does for users. Reported: the longest and
// the 95th-percentile repaint (the list model brought up to date and the rows on screen painted),
// the longest filter change at the end (video, all, image, back to video) and the memory kept per
// exchange.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/resident_memory.h"
#include "network/http/http_message.h"
#include "ui/core/configuration.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/shell/capture/previewer.h"
#include "ui/shell/capture/capture_view.h"
#include "ui/shell/player/media_relay.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;

namespace {

// One synthetic exchange: a request and its response, of a kind that cycles through video,
// image, page and script, with a status 403 now and then.
std::pair<std::shared_ptr<HttpRequest>, std::shared_ptr<HttpResponse>> exchange(int i) {
  static const char* types[] = {"video/mp4", "image/png", "text/html", "application/javascript"};
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "https://cdn" + std::to_string(i % 7) +
                                                                    ".example.com/media/" + std::to_string(i) +
                                                                    "/item.bin?token=" + std::to_string(i * 31));
  request->headers.add("Host", "cdn.example.com");
  request->headers.add("User-Agent", "bench");
  request->requestId = newRequestId();
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(i % 50 == 0 ? 403 : 200));
  response->headers.add("Content-Type", types[i % 4]);
  response->headers.add("Content-Length", "512");
  response->body = Bytes(512, 'x');
  response->requestId = request->requestId;
  response->request = request;
  request->response = response;
  return {request, response};
}

struct Figures {
  std::vector<double> repaintMs;
  double filterMaxMs = 0;
  double filterMs[4] = {0, 0, 0, 0};  // video, all, image, video again
  long kibPerThousand = 0;
  int shown = 0;
};

void BM_CaptureView(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int perSecond = static_cast<int>(state.range(1));
  const auto folder = std::filesystem::temp_directory_path() / ("lumiqo-bench-view-" + std::to_string(::getpid()));
  for (auto _ : state) {
    Figures figures;
    {
      AppConfiguration settings(folder / "UiConfig", folder);
      EngineHandle engine(EngineOptions{folder / "settings", folder / "support", 1});
      CaptureBudget budget;
      CaptureStore store(budget);
      CaptureBridge bridge(store);
      Seams seams;
      media::FfmpegRunner ffmpeg{seams};
      MediaRelay relay;
      DownloadManager downloads;
      Previewer previewer;
      // The home page's feed: the view subscribes to the store and decides at request and at
      // response time.
      CaptureViewState view(store, engine, settings, PlayerServices{ffmpeg, relay, downloads, seams}, previewer, {},
                            [] { return true; });
      CaptureView screen(view);
      screen.resize(1100, 600);
      screen.show();
      auto inner = view.model().repaint;
      view.model().repaint = [&] {
        QElapsedTimer clock;
        clock.start();
        inner();
        screen.list()->viewport()->repaint();
        figures.repaintMs.push_back(clock.nsecsElapsed() / 1e6);
      };
      // "All" content: every request is shown at request time, its response finds it shown.
      SearchModel all = defaultSearchModel();
      all.responseContentType.reset();
      view.search(all);

      const long before = residentKiB();
      std::atomic<int> fed{0};
      std::thread feeder([&] {
        auto listener = bridge.listener();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
          auto [request, response] = exchange(i);
          listener->onRequest(request);
          listener->onResponse(response);
          fed = i + 1;
          const auto due = start + std::chrono::microseconds(static_cast<long long>(i + 1) * 1000000 / perSecond);
          std::this_thread::sleep_until(due);
        }
      });
      while (fed.load() < total || view.model().repaintPending) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      feeder.join();
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 1700) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      figures.kibPerThousand = (residentKiB() - before) * 1000 / std::max(1, total);
      figures.shown = static_cast<int>(view.model().viewCount());

      SearchModel video = defaultSearchModel();
      SearchModel image = defaultSearchModel();
      image.responseContentType = ContentType::image;
      int step = 0;
      for (const SearchModel& model : {video, all, image, video}) {
        QElapsedTimer clock;
        clock.start();
        view.search(model);
        const double ms = clock.nsecsElapsed() / 1e6;
        figures.filterMs[step++] = ms;
        figures.filterMaxMs = std::max(figures.filterMaxMs, ms);
      }
      view.model().repaint = inner;
    }
    std::vector<double> sorted = figures.repaintMs;
    std::sort(sorted.begin(), sorted.end());
    state.counters["repaints"] = static_cast<double>(sorted.size());
    state.counters["repaintMaxMs"] = sorted.empty() ? 0 : sorted.back();
    state.counters["repaintP95Ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
    state.counters["filterMaxMs"] = figures.filterMaxMs;
    state.counters["filter1VideoMs"] = figures.filterMs[0];
    state.counters["filter2AllMs"] = figures.filterMs[1];
    state.counters["filter3ImageMs"] = figures.filterMs[2];
    state.counters["filter4VideoMs"] = figures.filterMs[3];
    state.counters["rowsShown"] = figures.shown;
    state.counters["KiBPer1000"] = static_cast<double>(figures.kibPerThousand);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(BM_CaptureView)->Args({20000, 5000})->Args({100000, 5000})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

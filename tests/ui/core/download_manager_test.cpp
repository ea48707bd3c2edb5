#include "ui/core/download_manager.h"

#include <sys/mount.h>

#include <fstream>
#include <iostream>

#include <QFutureWatcher>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

#include "support/resident_memory.h"
#include "support/streaming_origin.h"
#include "support/temp_dir.h"
#include "ui/http_test_server.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo::ui;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

QByteArray payload(int size) {
  QByteArray out;
  out.reserve(size);
  for (int i = 0; i < size; ++i) out.append(static_cast<char>('a' + (i * 7) % 26));
  return out;
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  DownloadManagerTest() { journal::redirectForTests((dir / "journal").string()); }
  ~DownloadManagerTest() override { journal::redirectForTests(""); }

  DownloadTask task(const QString& path, const QString& name = QStringLiteral("clip.mp4")) {
    DownloadTask t;
    t.taskId = name;
    t.url = server.url(path);
    t.directory = dir / "saved";
    t.filename = name;
    return t;
  }
  // Runs a download to its end, recording every status.
  DownloadOutcome run(DownloadTask t, std::vector<TaskStatus>* statuses = nullptr) {
    DownloadUpdates updates;
    updates.onStatus = [statuses](TaskStatus s) {
      if (statuses) statuses->push_back(s);
    };
    QFuture<DownloadOutcome> future = manager.download(std::move(t), updates);
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
    return future.result();
  }
  std::string bytesOf(const fs::path& file) { return ui_test::readFile(file); }

  TempDir dir;
  QByteArray body = payload(200000);
  ui_test::TestHttpServer server{[this](const ui_test::TestRequest& request) {
    ui_test::TestResponse r;
    const QByteArray& target = request.target;
    if (target == "/clip") {
      r.body = body;
    } else if (target == "/held") {
      r.body = body;
      r.honourRange = true;
      r.holdAfter = request.header("range").isEmpty() ? 50000 : -1;
      r.headers.push_back({"ETag", "\"v1\""});
    } else if (target == "/held-no-range") {
      r.body = body;
      r.holdAfter = request.header("range").isEmpty() ? 50000 : -1;
    } else if (target == "/dropped") {
      r.body = body;
      r.dropAfter = 1000;
    } else if (target == "/missing") {
      r.status = 404;
      r.body = "no such file";
    } else {
      r.status = 500;
    }
    return r;
  }};
  DownloadManager manager;
};

TEST_F(DownloadManagerTest, CompletesWithItsHeadersAndLeavesNoPartBehind) {
  DownloadTask t = task("/clip");
  t.headers.push_back({"Referer", "https://example.test/page"});
  std::vector<TaskStatus> statuses;
  std::vector<double> progress;
  DownloadUpdates updates;
  updates.onStatus = [&](TaskStatus s) { statuses.push_back(s); };
  updates.onProgress = [&](double p) { progress.push_back(p); };
  auto future = manager.download(t, updates);
  ASSERT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
  DownloadOutcome outcome = future.result();

  EXPECT_EQ(outcome.status, TaskStatus::complete);
  EXPECT_EQ(outcome.path, dir / "saved" / "clip.mp4");
  EXPECT_EQ(bytesOf(outcome.path), body.toStdString());
  EXPECT_FALSE(fs::exists(DownloadManager::partPath(outcome.path)));
  EXPECT_EQ(server.requests().front().header("referer"), "https://example.test/page");
  EXPECT_EQ(statuses, (std::vector<TaskStatus>{TaskStatus::enqueued, TaskStatus::running, TaskStatus::complete}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  const std::string path = (dir / "saved" / "clip.mp4").string();
  EXPECT_EQ(bytesOf(dir / "journal"),
            "{\"kind\":\"download\",\"id\":\"clip.mp4\",\"status\":\"enqueued\",\"path\":\"" + path +
                "\"}\n"
                "{\"kind\":\"download\",\"id\":\"clip.mp4\",\"status\":\"running\",\"path\":\"" +
                path +
                "\"}\n"
                "{\"kind\":\"download\",\"id\":\"clip.mp4\",\"status\":\"complete\",\"path\":\"" +
                path + "\"}\n");
}

TEST_F(DownloadManagerTest, FailuresEndWithoutAFileUnderTheTargetName) {
  struct Case {
    const char* path;
    TaskStatus status;
    int httpStatus;
  };
  const Case cases[] = {
      {"/missing", TaskStatus::notFound, 404},
      {"/broken", TaskStatus::failed, 500},
      {"/dropped", TaskStatus::failed, 200},
  };
  // An older complete file stays as it was when a new download of it fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadOutcome outcome = run(task(c.path));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.httpStatus, c.httpStatus);
    EXPECT_FALSE(fs::exists(outcome.path));
    EXPECT_FALSE(fs::exists(DownloadManager::partPath(outcome.path)));
  }
  // Nothing answers at all.
  DownloadTask t = task("/clip");
  t.url = QStringLiteral("http://127.0.0.1:1/clip");
  EXPECT_EQ(run(t).status, TaskStatus::failed);
}

TEST_F(DownloadManagerTest, ATransferThatStallsFailsAfterItsTimeout) {
  DownloadTask t = task("/held-no-range");
  t.timeout = std::chrono::milliseconds(300);  // the server sends 50,000 bytes, then nothing
  DownloadOutcome outcome = run(t);
  EXPECT_EQ(outcome.status, TaskStatus::failed);
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_FALSE(fs::exists(outcome.path));
  EXPECT_FALSE(fs::exists(DownloadManager::partPath(outcome.path)));
  server.release();
}

TEST_F(DownloadManagerTest, ABrokenTransferIsTakenUpAgainWhenRetriesAreAllowed) {
  int calls = 0;
  ui_test::TestHttpServer flaky([&](const ui_test::TestRequest&) {
    ui_test::TestResponse r;
    r.body = body;
    r.honourRange = true;
    if (calls++ == 0) r.dropAfter = 3000;
    return r;
  });
  DownloadTask t = task("/clip");
  t.url = flaky.url("/clip");
  t.retries = 1;
  std::vector<TaskStatus> statuses;
  DownloadOutcome outcome = run(t, &statuses);
  EXPECT_EQ(outcome.status, TaskStatus::complete);
  EXPECT_EQ(bytesOf(outcome.path), body.toStdString());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), TaskStatus::waitingToRetry), statuses.end());
  ASSERT_EQ(flaky.requests().size(), 2);
  EXPECT_EQ(flaky.requests()[1].header("range"), "bytes=3000-");
}

TEST_F(DownloadManagerTest, CancelDropsTheBytes) {
  auto future = manager.download(task("/held"));
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return server.held() == 1 && manager.status("clip.mp4") == TaskStatus::running; }));
  const fs::path target = dir / "saved" / "clip.mp4";
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(DownloadManager::partPath(target)); }));
  EXPECT_TRUE(manager.cancel("clip.mp4"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
  EXPECT_EQ(future.result().status, TaskStatus::canceled);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(DownloadManager::partPath(target)));
  EXPECT_FALSE(manager.cancel("clip.mp4"));
}

// Pause keeps the bytes; resume asks for the rest, and when the server sends the whole file
// instead the download starts over rather than appending it.
TEST_F(DownloadManagerTest, PauseKeepsTheBytesAndResumeAsksForTheRest) {
  struct Case {
    const char* path;
    QByteArray ifRange;  // the validator of the first answer, sent with the Range
  };
  const Case cases[] = {{"/held", "\"v1\""}, {"/held-no-range", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QString name = QString::fromLatin1(c.path).mid(1) + QStringLiteral(".bin");
    std::vector<TaskStatus> statuses;
    DownloadUpdates updates;
    updates.onStatus = [&](TaskStatus s) { statuses.push_back(s); };
    auto future = manager.download(task(c.path, name), updates);
    const fs::path target = dir / "saved" / name.toStdString();
    const fs::path part = DownloadManager::partPath(target);
    std::error_code ec;
    ASSERT_TRUE(ui_test::waitUntil([&] { return fs::file_size(part, ec) == 50000; }));
    EXPECT_FALSE(fs::exists(target)) << "the target never exists half-written";

    EXPECT_TRUE(manager.pause(name));
    ASSERT_TRUE(ui_test::waitUntil([&] { return manager.status(name) == TaskStatus::paused; }));
    EXPECT_EQ(fs::file_size(part, ec), 50000u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(future.isFinished());

    const qsizetype before = server.requests().size();
    EXPECT_TRUE(manager.resume(name));
    ASSERT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(future.result().status, TaskStatus::complete);
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().header("range"), "bytes=50000-");
    EXPECT_EQ(server.requests().back().header("if-range"), c.ifRange);
    EXPECT_EQ(bytesOf(target), body.toStdString());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(statuses.back(), TaskStatus::complete);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), TaskStatus::paused), statuses.end());
  }
}

TEST_F(DownloadManagerTest, OneTaskPerTargetAndNamesStayInTheirFolder) {
  auto first = manager.download(task("/held"));
  const fs::path target = dir / "saved" / "clip.mp4";
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(DownloadManager::partPath(target)); }));
  EXPECT_TRUE(manager.isBusy(target));

  DownloadTask second = task("/clip");
  second.taskId = QStringLiteral("second");
  std::vector<TaskStatus> statuses;
  DownloadOutcome refused = run(second, &statuses);
  EXPECT_EQ(refused.status, TaskStatus::failed);
  EXPECT_EQ(statuses, std::vector<TaskStatus>{TaskStatus::failed});
  EXPECT_EQ(server.requestCount("/clip"), 0) << "a refused task sends nothing";
  EXPECT_TRUE(fs::exists(DownloadManager::partPath(target))) << "nor touches the running one's bytes";

  server.release();
  ASSERT_TRUE(ui_test::waitUntil([&] { return first.isFinished(); }));
  EXPECT_EQ(first.result().status, TaskStatus::complete);
  EXPECT_EQ(bytesOf(target), body.toStdString());

  for (const char* name : {"../escape.mp4", "a/b.mp4", "..", ".", "", "/etc/x", "a\\b"}) {
    SCOPED_TRACE(name);
    DownloadTask t = task("/clip", QString::fromUtf8(name));
    t.taskId = QStringLiteral("bad");
    EXPECT_EQ(run(t).status, TaskStatus::failed);
  }
  EXPECT_FALSE(fs::exists(dir / "escape.mp4"));
  EXPECT_EQ(server.requestCount("/clip"), 0);
}

TEST_F(DownloadManagerTest, ShutdownEndsEveryTaskAsCanceled) {
  auto held = manager.download(task("/held", "a.bin"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return server.held() == 1; }));
  auto paused = manager.download(task("/held", "b.bin"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return server.held() == 2; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return manager.status("b.bin") == TaskStatus::running; }));
  ASSERT_TRUE(manager.pause("b.bin"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return manager.status("b.bin") == TaskStatus::paused; }));
  manager.shutdown();
  ASSERT_TRUE(held.isFinished() && paused.isFinished());
  EXPECT_EQ(held.result().status, TaskStatus::canceled);
  EXPECT_EQ(paused.result().status, TaskStatus::canceled);
  EXPECT_FALSE(fs::exists(DownloadManager::partPath(dir / "saved" / "b.bin")));
  // It takes new tasks afterwards.
  EXPECT_EQ(run(task("/clip", "c.bin")).status, TaskStatus::complete);
}

}  // namespace

namespace {

// A tmpfs of its own at `where` (as root only): read-only, or of `bytes` bytes.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& where, std::size_t bytes, bool readOnly) : where_(where) {
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(bytes);
    ok_ = ::mount("tmpfs", where.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  fs::path where_;
  bool ok_ = false;
};

}  // namespace

TEST(FreeFileNames, NumberBeforeTheExtensionAndFitTheFileSystem) {
  TempDir dir;
  struct Case {
    std::string taken;
    std::string expected;
  } cases[] = {
      {"clip.mp4", "clip (1).mp4"},
      {"README", "README (1)"},
      {".hidden", ".hidden (1)"},
      {"a.tar.gz", "a.tar (1).gz"},
      {std::string(251, 'x') + ".mp4", std::string(247, 'x') + " (1).mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    std::ofstream(dir / c.taken) << "earlier";
    const fs::path free = freeFilePath(dir / c.taken);
    EXPECT_EQ(free.filename().string(), c.expected);
    EXPECT_LE(free.filename().string().size(), 255u);
    EXPECT_EQ(freeFilePath(dir / "absent.mp4"), dir / "absent.mp4");
  }
  // What `taken` claims counts as taken; a claim makes the file at once, so two claims differ.
  EXPECT_EQ(freeFilePath(dir / "x.mp4", [&](const fs::path& p) { return p == dir / "x.mp4"; }).filename(), "x (1).mp4");
  auto first = claimFreeFile(dir / "m.mp4");
  auto second = claimFreeFile(dir / "m.mp4");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "m.mp4");
  EXPECT_EQ(second->filename(), "m (1).mp4");
  EXPECT_TRUE(fs::exists(*first));
  std::string why;
  EXPECT_FALSE(claimFreeFile(dir / "no-such-folder" / "m.mp4", {}, &why));
  EXPECT_FALSE(why.empty());
}

// Two downloads of addresses that end in the same name, and a file the user kept under it: each
// gets its own file, and nothing is replaced.
TEST_F(DownloadManagerTest, AFreeNameNeverReplacesAFileOrAnotherTasksTarget) {
  fs::create_directories(dir / "saved");
  std::ofstream(dir / "saved" / "clip.mp4") << "earlier";
  DownloadTask held = task("/held");
  held.freeName = true;
  auto first = manager.download(held);
  const fs::path firstTarget = dir / "saved" / "clip (1).mp4";
  ASSERT_TRUE(ui_test::waitUntil([&] { return server.held() == 1; }));
  EXPECT_TRUE(manager.isBusy(firstTarget));

  DownloadTask second = task("/clip");
  second.taskId = QStringLiteral("second");
  second.freeName = true;
  DownloadOutcome done = run(second);
  EXPECT_EQ(done.status, TaskStatus::complete);
  EXPECT_EQ(done.path, dir / "saved" / "clip (2).mp4") << "the name the running task writes is taken";
  EXPECT_EQ(bytesOf(done.path), body.toStdString());

  server.release();
  ASSERT_TRUE(ui_test::waitUntil([&] { return first.isFinished(); }));
  EXPECT_EQ(first.result().status, TaskStatus::complete);
  EXPECT_EQ(first.result().path, firstTarget);
  EXPECT_EQ(bytesOf(firstTarget), body.toStdString());
  EXPECT_EQ(bytesOf(dir / "saved" / "clip.mp4"), "earlier");
}

// A failure says why: a folder that cannot be written (before anything is asked of the server),
// a full disk, the server's status, a broken connection; in both languages.
TEST_F(DownloadManagerTest, AFailureNamesItsCause) {
  TmpfsMount readOnly(dir / "readonly", 1 << 20, true);
  TmpfsMount small(dir / "small", 64 * 1024, false);
  struct Case {
    const char* name;
    fs::path folder;
    const char* path;
    DownloadFailure failure;
    std::string english;
    std::string chinese;
    bool mounted;
  } cases[] = {
      {"read-only folder", dir / "readonly", "/clip", DownloadFailure::notWritable,
       "The folder cannot be written: " + (dir / "readonly").string(), "无法写入文件夹：" + (dir / "readonly").string(),
       true},
      {"full disk", dir / "small", "/clip", DownloadFailure::diskFull, "The disk is full: " + (dir / "small").string(),
       "磁盘空间不足：" + (dir / "small").string(), true},
      {"server error", dir / "saved", "/broken", DownloadFailure::server, "The server answered with status 500",
       "服务器返回状态 500", false},
      {"not found", dir / "saved", "/missing", DownloadFailure::server, "The server answered with status 404",
       "服务器返回状态 404", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mounted && !(readOnly.ok() && small.ok())) {
      std::cout << "skipped " << c.name << ": a tmpfs cannot be mounted here (needs root)\n";
      continue;
    }
    const int before = server.requestCount(c.path);
    DownloadTask t = task(c.path);
    t.directory = c.folder;
    DownloadOutcome outcome = run(t);
    EXPECT_NE(outcome.status, TaskStatus::complete);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(downloadFailureText(outcome).toStdString(), c.english);
    lumiqo::l10n::setActiveLanguage("zh");
    EXPECT_EQ(downloadFailureText(outcome).toStdString(), c.chinese);
    lumiqo::l10n::setActiveLanguage("en");
    EXPECT_FALSE(fs::exists(DownloadManager::partPath(c.folder / "clip.mp4"))) << "no bytes are left behind";
    if (c.failure == DownloadFailure::notWritable) EXPECT_EQ(server.requestCount(c.path), before);
  }
  // A connection that breaks: the reason is the connection's.
  DownloadOutcome broken = run(task("/dropped"));
  EXPECT_EQ(broken.failure, DownloadFailure::connection);
  EXPECT_TRUE(downloadFailureText(broken).startsWith("The connection failed: "))
      << downloadFailureText(broken).toStdString();
  EXPECT_NE(ui_test::readFile(dir / "journal").find("\"reason\":\"The server answered with status 500\""),
            std::string::npos);
}

// A download is read in bounded steps and written as it comes: the memory it takes does not grow
// with the file. 192 MiB from a loopback origin as fast as it can send; the process's resident
// peak rises by far less than the body (bench/README.md has the 1.5 GB figure next to curl's).
TEST(DownloadMemory, ALargeDownloadKeepsTheResidentMemoryBounded) {
  if (!resident_memory::resetPeak()) GTEST_SKIP() << "the kernel does not reset the resident peak here";
  constexpr std::uint64_t kSize = 192ull << 20;
  constexpr long kBoundKiB = 64 << 10;
  TempDir dir;
  StreamingOrigin origin(kSize);
  ASSERT_NE(origin.port(), 0);
  DownloadManager manager;
  DownloadTask t;
  t.taskId = QStringLiteral("large");
  t.url = QString::fromStdString(origin.url("/large.mp4"));
  t.directory = dir / "saved";
  t.filename = QStringLiteral("large.mp4");
  ui_test::settle();
  ASSERT_TRUE(resident_memory::resetPeak());
  const long before = resident_memory::nowKiB();
  QFuture<DownloadOutcome> future = manager.download(t, {});
  ASSERT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }, std::chrono::minutes(2)));
  const long growth = resident_memory::peakKiB() - before;
  const DownloadOutcome outcome = future.result();
  ASSERT_EQ(outcome.status, TaskStatus::complete) << outcome.error.toStdString();
  EXPECT_EQ(fs::file_size(outcome.path), kSize);
  EXPECT_LT(growth, kBoundKiB) << "resident peak grew by " << growth / 1024 << " MiB for a " << (kSize >> 20)
                               << " MiB download";
}

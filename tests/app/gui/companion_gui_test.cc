// The tray app with the real daemon in a temporary home: the menu before and
// after the daemon runs, the pairing window against the pairing-code file and
// its QR code, refusals and bad input, restarts of a daemon that exits at once,
// the digest against the daemon's own database, and quitting.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <QDir>
#include <QNetworkProxy>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/core/menu_model.h"
#include "app/core/pairing.h"
#include "app/qt/companion_ui.h"
#include "app/qt/digest_window.h"
#include "app/qt/main_thread_time.h"
#include "app/qt/network_follower.h"
#include "app/qt/pairing_flow.h"
#include "app/qt/pairing_window.h"
#include "app/qt/single_instance.h"
#include "app/qt/status_menu.h"
#include "platform/host_name.h"
#include "platform/process.h"
#include "tests/app/gui/gui_support.h"
#include "tests/app/support/fake_time.h"
#include "tests/support/build_paths.h"

namespace tessivar::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define REQUIRE_PRIVATE_NETWORK()                                                 \
  if (!inPrivateNetwork()) {                                                      \
    GTEST_SKIP() << "runs the daemon on port 50051: needs the private network "   \
                    "namespace that tests/app/gui/run-gui-tests makes (as root)"; \
  }

class CompanionGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());
  }
  void TearDown() override {
    app.reset();  // stops the daemon and waits for it
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  }

  void makeApp(CompanionOptions o) {
    app = std::make_unique<CompanionAppDelegate>(std::move(o), ui, clock, scheduler);
  }
  void makeApp() { makeApp(testOptions(home)); }

  std::string file(const fs::path& p) { return readText(p.string()); }
  fs::path homePath() const { return fs::path(home.path().toStdString()); }
  const CompanionFolders& folders() { return app->options().folders; }

  // Status line and item 8 of the installed menu.
  std::pair<std::string, std::string> menuState() {
    auto items = app->installedMenu();
    if (items.size() != 14) return {"<" + std::to_string(items.size()) + " items>", ""};
    return {items[0].text.toStdString(), items[7].text.toStdString()};
  }

  bool startAndWaitForDaemon() {
    app->startDaemon();
    return waitUntil([] { return daemonPortAnswers(); });
  }

  QTemporaryDir home;
  RecordingUi ui;
  SystemClock clock;
  QObject timers;
  TimerScheduler scheduler{&timers};
  std::unique_ptr<CompanionAppDelegate> app;
};

// ---- Launch, menu, pairing ---------------------------------------------------

TEST_F(CompanionGui, LaunchMenuReadsStoppedThenRunning) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  std::vector<std::pair<std::string, std::string>> menus;
  app->setMenuObserver([&] { menus.push_back(menuState()); });
  app->applicationDidFinishLaunching();
  ASSERT_GE(menus.size(), 2u);
  EXPECT_EQ(menus.front(),
            std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
  EXPECT_EQ(menus.back(),
            std::make_pair(std::string("Companion Running"), std::string("Restart Companion")));
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); })) << file(folders().daemonLog());
  EXPECT_EQ(menuState(),
            std::make_pair(std::string("Companion Running"), std::string("Restart Companion")));
  ASSERT_NE(app->statusItem(), nullptr);
  EXPECT_EQ(app->statusItem()->contextMenu(), app->statusMenu());
  EXPECT_EQ(app->statusItem()->toolTip(), "Pellux Orvat Companion");

  // The whole menu as installed: titles, enabled state, shortcuts.
  auto items = app->installedMenu();
  ASSERT_EQ(items.size(), 14u);
  const char* titles[] = {"Companion Running",
                          "Menu bar app - use this menu to quit before deleting",
                          "",
                          "Show Pairing QR...",
                          "Show Companion Digest...",
                          "Start Packet Capture Helper...",
                          "Open at Login",
                          "Restart Companion",
                          "Stop Companion",
                          "",
                          "Open Logs",
                          "Remove Data and Quit...",
                          "",
                          "Quit Pellux Orvat Companion"};
  const char* keys[] = {"",       "",       "", "Ctrl+P", "Ctrl+D", "", "",
                        "Ctrl+R", "Ctrl+S", "", "Ctrl+L", "",       "", "Ctrl+Q"};
  for (size_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(items[i].text.toStdString(), titles[i]);
    EXPECT_EQ(items[i].shortcut.toStdString(), keys[i]);
    EXPECT_EQ(items[i].separator, i == 2 || i == 9 || i == 12);
    if (!items[i].separator) {
      EXPECT_EQ(items[i].enabled, i > 1);
    }
  }
  EXPECT_TRUE(items[6].checkable);
  EXPECT_FALSE(items[6].checked);

  // Stop Companion: the daemon ends and the menu follows.
  const qint64 pid = app->daemonPid();
  ASSERT_GT(pid, 0);
  app->perform(MenuAction::stopDaemon);
  EXPECT_EQ(menuState(),
            std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
  ASSERT_TRUE(waitUntil([&] { return !tessivar::platform::processExists(static_cast<int>(pid)); }));
  EXPECT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
}

TEST_F(CompanionGui, LaunchTimePairingWindowIsRequestedOnce) {
  REQUIRE_PRIVATE_NETWORK();
  auto o = testOptions(home);
  o.initialPairingDelay = 600ms;
  makeApp(o);
  app->applicationDidFinishLaunching();
  // Either the window or the not-ready alert (when the daemon was slower than 0.6 s).
  ASSERT_TRUE(waitUntil([&] { return !app->pairingWindows().empty() || !ui.alerts.empty(); }));
  EXPECT_TRUE(app->didShowInitialPairing());
  const size_t windows = app->pairingWindows().size();
  const size_t alerts = ui.alerts.size();
  EXPECT_EQ(windows + alerts, 1u);
  if (windows == 1) {
    app->pairingWindows().front()->close();
    EXPECT_FALSE(app->pairingWindows().front()->isVisible());
  }
  // A reopen shows it again.
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_TRUE(app->applicationShouldHandleReopen());
  ASSERT_TRUE(waitUntil([&] { return app->pairingWindows().size() == windows + 1; }));
  EXPECT_TRUE(app->pairingWindows().back()->isVisible());
}

TEST_F(CompanionGui, PairingWindowShowsTheFilesCodeAndItsQRDecodesToTheLink) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon()) << file(folders().daemonLog());
  app->showPairingQR();
  ASSERT_TRUE(waitUntil([&] { return !app->pairingWindows().empty() || !ui.alerts.empty(); }));
  ASSERT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
  ASSERT_EQ(app->pairingWindows().size(), 1u);
  PairingWindow* w = app->pairingWindows().front();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Pellux Orvat Pairing");
  EXPECT_EQ(w->size(), QSize(460, 560));

  // The link from the file, built here independently of the app.
  const auto payload = parsePairingPayload(file(folders().pairingCodeFile()));
  ASSERT_TRUE(payload);
  const std::string code = payload->at("pairingCode");
  const std::string fingerprint = payload->at("serverFingerprint");
  ASSERT_EQ(code.size(), 8u);
  ASSERT_EQ(fingerprint.size(), 32u);
  std::string host;
  if (payload->count("host") && !payload->at("host").empty()) {
    host = payload->at("host");
  } else {
    auto label = tessivar::platform::localHostLabel();
    host = label ? *label + ".local" : "localhost";
  }
  const std::string link = "pellux-orvat://pair?host=" + host + "&port=50051&code=" + code +
                           "&fingerprint=" + fingerprint;
  EXPECT_EQ(w->pairingURL().toStdString(), link);
  EXPECT_EQ(w->codeLabel()->text().toStdString(), code);
  EXPECT_EQ(w->readyLabel()->text().toStdString(),
            "Ready on " + host + ":50051. The iPhone verifies this companion automatically.");

  // What a phone's camera sees: the box as drawn in the window.
  const QString qrShot = saveShot(w->qrBox(), QStringLiteral("pairing-qr-box"));
  EXPECT_EQ(decodeQR(qrShot), link);
  saveShot(w, QStringLiteral("pairing-window"));

  // Copy Pairing Link replaces the clipboard with exactly the link.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  QTest::mouseClick(w->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);

  // Shown again while visible: the same window comes forward, unchanged.
  const size_t presented = ui.presented.size();
  app->perform(MenuAction::showPairingQR);
  ASSERT_TRUE(waitUntil([&] { return ui.presented.size() == presented + 1; }));
  EXPECT_EQ(app->pairingWindows().size(), 1u);
  EXPECT_EQ(ui.presented.back(), w);
  // Closed, the next showing makes a new window; the old one stays in the list.
  w->close();
  app->perform(MenuAction::showPairingQR);
  ASSERT_TRUE(waitUntil([&] { return app->pairingWindows().size() == 2u; }));
  EXPECT_FALSE(app->pairingWindows().front()->isVisible());
  EXPECT_TRUE(app->pairingWindows().back()->isVisible());
  EXPECT_TRUE(ui.alerts.empty());
}

// Pairs a made-up phone key with the daemon, as a phone would.
int completePairing(const std::string& code) {
  std::mt19937 rng(42);
  QByteArray key(32, '\0');
  for (auto& b : key) b = static_cast<char>(rng());
  const QByteArray body = "{\"clientPublicKey\":\"" + key.toBase64() + "\",\"pairingCode\":\"" +
                          QByteArray::fromStdString(code) + "\"}";
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:50051/v1/pairing/complete")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = manager.post(request, body);
  waitUntil([&] { return reply->isFinished(); });
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  delete reply;
  return status;
}

TEST_F(CompanionGui, AfterAPhonePairedTheCodeIsNotReady) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon());
  const auto payload = parsePairingPayload(file(folders().pairingCodeFile()));
  ASSERT_TRUE(payload && payload->count("pairingCode"));
  ASSERT_EQ(completePairing(payload->at("pairingCode")), 200);
  app->showPairingQR();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
  // The alert keeps its text and adds the daemon's reason.
  EXPECT_EQ(ui.alertTexts(), std::vector<std::string>{
                                 "Pairing code not ready / Companion returned HTTP 403. The daemon "
                                 "said: pairing is closed; re-open it on the companion to add "
                                 "another device."});
  EXPECT_TRUE(app->pairingWindows().empty());

  // The launch-time showing (at every login) keeps quiet about it.
  ui.alerts.clear();
  app->pairing().showPairingQR(PairingFlow::Origin::launch);
  ASSERT_TRUE(app->pairing().inProgress());
  ASSERT_TRUE(waitUntil([&] { return !app->pairing().inProgress(); }));
  EXPECT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
  EXPECT_TRUE(app->pairingWindows().empty());
}

TEST_F(CompanionGui, LaunchTimeFailuresOtherThanClosedPairingStillAlert) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon());
  writeText(folders().pairingCodeFile().string(), "not json");
  app->pairing().showPairingQR(PairingFlow::Origin::launch);
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Pairing code not ready / The daemon is starting. Try again in a few seconds."});
}

TEST_F(CompanionGui, TheOpenPairingWindowShowsWhatIsTrueNow) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  // Right after the start, before the daemon listens: the request waits for
  // the listener within its second instead of reporting the refusal.
  app->showPairingQR();
  ASSERT_TRUE(waitUntil([&] { return !app->pairingWindows().empty() || !ui.alerts.empty(); }));
  ASSERT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
  PairingWindow* w = app->pairingWindows().front();
  const QString first = w->pairingURL();
  ASSERT_FALSE(first.isEmpty());

  // A restart issues a new code: the open window shows it by itself.
  app->restartDaemon();
  ASSERT_TRUE(waitUntil([&] { return !w->pairingURL().isEmpty() && w->pairingURL() != first; }))
      << file(folders().daemonLog());
  auto payload = parsePairingPayload(file(folders().pairingCodeFile()));
  ASSERT_TRUE(payload);
  EXPECT_EQ(w->codeLabel()->text().toStdString(), payload->at("pairingCode"));
  EXPECT_EQ(decodeQR(saveShot(w->qrBox(), QStringLiteral("pairing-qr-after-restart"))),
            w->pairingURL().toStdString());
  EXPECT_EQ(app->pairingWindows().size(), 1u);

  // Copy Pairing Link says so for two seconds.
  QTest::mouseClick(w->copyButton(), Qt::LeftButton);
  EXPECT_EQ(w->copyButton()->text(), "Copied");
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(waitUntil([&] { return w->copyButton()->text() == "Copy Pairing Link"; }, 5s));
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), w->pairingURL());

  // A phone pairs with the shown code; the next daemon's new code is one it
  // refuses (pairing is closed), so the window offers none and says why.
  ASSERT_EQ(completePairing(payload->at("pairingCode")), 200);
  app->restartDaemon();
  ASSERT_TRUE(waitUntil([&] { return w->pairingURL().isEmpty(); }));
  EXPECT_TRUE(w->codeLabel()->text().isEmpty());
  EXPECT_EQ(w->readyLabel()->text().toStdString(),
            "No pairing code to offer right now. Companion returned HTTP 403. The daemon said: "
            "pairing is closed; re-open it on the companion to add another device.");
  EXPECT_FALSE(w->copyButton()->isEnabled());
  saveShot(w, QStringLiteral("pairing-window-closed"));
  EXPECT_TRUE(ui.alerts.empty());

  // Escape closes it.
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

TEST(DigestWindowKeys, EscapeClosesIt) {
  CompanionDigestSnapshot snapshot;
  snapshot.title = "Quiet network";
  CompanionDigestWindow w(snapshot);
  w.show();
  ASSERT_TRUE(w.isVisible());
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(CompanionGui, BadPairingCodeFilesEndInTheStartingAlert) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon());
  // The daemon's code stays valid, so it does not rewrite the file.
  const char* bad[] = {"",
                       "not json",
                       "[]",
                       "{\"pairingCode\":\"12345678\"}",
                       "{\"pairingCode\":12345678,\"serverFingerprint\":\"ab\"}",
                       "{\"pairing"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ui.alerts.clear();
    writeText(folders().pairingCodeFile().string(), text);
    app->showPairingQR();
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alertTexts(),
              std::vector<std::string>{
                  "Pairing code not ready / The daemon is starting. Try again in a few seconds."});
  }
  fs::remove(folders().pairingCodeFile());
  ui.alerts.clear();
  app->showPairingQR();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
  EXPECT_EQ(ui.alertTexts().size(), 1u);
  EXPECT_TRUE(app->pairingWindows().empty());
}

TEST_F(CompanionGui, ADaemonThatNeverAnswersTimesOutAfterOneSecond) {
  REQUIRE_PRIVATE_NETWORK();
  // Something holds the port and accepts connections but never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 50051));
  auto o = testOptions(home);
  o.daemonCandidates = {home.filePath("missing").toStdString()};
  o.daemonBinaryName = "tessivard-linux-amd64";
  makeApp(o);
  QElapsedTimer t;
  t.start();
  app->showPairingQR();
  ASSERT_TRUE(waitUntil([&] { return ui.alerts.size() == 2; }));
  const auto waited = t.elapsed();
  EXPECT_EQ(ui.alertTexts(),
            (std::vector<std::string>{
                "Missing companion binary / The app bundle does not contain tessivard-linux-amd64.",
                "Pairing code not ready / Timed out waiting for the local daemon on port 50051."}));
  // The answer is given up on after the one-second wait, not before.
  EXPECT_GE(waited, 900);
}

TEST_F(CompanionGui, MissingDaemonBinaryIsReportedOnEveryStart) {
  auto o = testOptions(home);
  o.daemonCandidates = {home.filePath("bin/tessivard-linux-amd64").toStdString()};
  o.daemonBinaryName = "tessivard-linux-amd64";
  makeApp(o);
  app->applicationDidFinishLaunching();
  app->perform(MenuAction::restartDaemon);
  const std::string missing =
      "Missing companion binary / The app bundle does not contain tessivard-linux-amd64.";
  EXPECT_EQ(ui.alertTexts(), (std::vector<std::string>{missing, missing}));
  EXPECT_EQ(menuState(),
            std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
  if (inPrivateNetwork()) {
    // Nothing listens: the pairing request fails with the transport's own words.
    ui.alerts.clear();
    app->showPairingQR();
    ASSERT_TRUE(waitUntil([&] { return ui.alerts.size() >= 2; }));
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alertTexts()[0], missing);
    EXPECT_EQ(ui.alerts[1].message, "Pairing code not ready");
    EXPECT_EQ(ui.alerts[1].informative, "Connection refused");
  }
}

// ---- Supervision ---------------------------------------------------------------

TEST_F(CompanionGui, StandInDaemonThatExitsAtOnceIsRestartedThenGivenUp) {
  // The stand-in writes to both streams and exits; its arguments land in the log too.
  const QString standIn = home.filePath("bin/exits-at-once");
  QDir().mkpath(home.filePath("bin"));
  writeText(standIn.toStdString(), "#!/bin/sh\necho \"out $*\"\necho err >&2\nexit 3\n");
  QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto o = testOptions(home);
  o.daemonCandidates = {standIn.toStdString()};

  FakeClock fakeClock;
  FakeScheduler fakeScheduler(fakeClock);
  app = std::make_unique<CompanionAppDelegate>(o, ui, fakeClock, fakeScheduler);
  app->startDaemon();

  auto restartDelay = [&]() -> std::chrono::milliseconds {
    for (const auto& t : fakeScheduler.pending()) {
      if (t->delay != DaemonSupervisor::stableRunInterval) return t->delay;
    }
    return 0ms;
  };
  const std::chrono::milliseconds delays[] = {1s, 2s, 4s, 8s, 16s};
  for (auto delay : delays) {
    ASSERT_TRUE(waitUntil([&] { return restartDelay() != 0ms; })) << "no restart scheduled";
    EXPECT_EQ(restartDelay(), delay);
    EXPECT_EQ(menuState(),
              std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
    fakeScheduler.advance(delay);
  }
  // The sixth exit gives up.
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Companion stopped after repeated crashes / The local daemon exited more than 5 "
                "times in 60 seconds. Check the companion logs, then choose Start Companion to "
                "try again."});
  EXPECT_EQ(restartDelay(), 0ms);
  EXPECT_FALSE(app->supervisor().daemonShouldRestart());

  // Both streams of all six runs are in the log, in order, with the eight
  // arguments; after each run the app's own lines (a time stamp, then its
  // name) tell of its exit and of the restart or the give-up.
  const std::string log = file(app->options().folders.daemonLog());
  const std::string args = "out -addr lan -port 50051 -config " +
                           app->options().folders.configDir().string() + " -pairing-code-file " +
                           app->options().folders.pairingCodeFile().string();
  const std::regex appLine(
      R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} pellux-orvat-companion: (.*)$)");
  std::string runs, told;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, appLine)) {
      // The pid differs from run to run.
      told += std::regex_replace(m[1].str(), std::regex(R"(\(pid \d+\))"), "(pid N)") + "\n";
    } else {
      runs += line + "\n";
    }
  }
  std::string want;
  for (int i = 0; i < 6; ++i) want += args + "\nerr\n";
  EXPECT_EQ(runs, want);
  const std::string exited = "tessivard-linux-amd64 (pid N) exited with status 3\n";
  EXPECT_EQ(told,
            exited + "restarting tessivard-linux-amd64 in 1 s\n" + exited +
                "restarting tessivard-linux-amd64 in 2 s\n" + exited +
                "restarting tessivard-linux-amd64 in 4 s\n" + exited +
                "restarting tessivard-linux-amd64 in 8 s\n" + exited +
                "restarting tessivard-linux-amd64 in 16 s\n" + exited +
                "tessivard-linux-amd64 exited more than 5 times in 60 seconds; not restarting it "
                "until Start Companion is chosen\n");
}

TEST_F(CompanionGui, QuitSendsTheDaemonATerminationRequest) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon());
  const qint64 pid = app->daemonPid();
  ASSERT_GT(pid, 0);
  app->perform(MenuAction::quit);
  // The loop ends once the daemon has gone.
  ASSERT_TRUE(waitUntil([&] { return ui.terminations == 1; }));
  EXPECT_FALSE(tessivar::platform::processExists(static_cast<int>(pid)));
  ASSERT_TRUE(waitUntil([&] { return !tessivar::platform::processExists(static_cast<int>(pid)); }));
  // It shut down on its own terms (a kill would leave no such line).
  EXPECT_NE(file(folders().daemonLog()).find("tessivard shutting down"), std::string::npos);
  EXPECT_EQ(menuState(),
            std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
  EXPECT_TRUE(ui.alerts.empty());
}

// ---- Digest --------------------------------------------------------------------

QStringList digestTexts(CompanionAppDelegate& app) {
  return app.digestWindows().back()->texts();
}

TEST_F(CompanionGui, DigestAgainstTheDaemonsOwnDatabase) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  // Before the daemon ever ran.
  app->showCompanionDigest();
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 1u; }));
  EXPECT_EQ(digestTexts(*app).mid(0, 2),
            (QStringList{"No companion history yet",
                         "The daemon writes a baseline first, then records LAN changes and probe "
                         "results as they happen."}));
  saveShot(app->digestWindows().back(), QStringLiteral("digest-no-history"));
  app->digestWindows().back()->close();

  // The daemon has recorded only its start (and perhaps a LAN baseline).
  ASSERT_TRUE(startAndWaitForDaemon());
  ASSERT_TRUE(waitUntil([&] { return fs::exists(folders().eventDatabase()); }));
  app->showCompanionDigest();
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 2u; }));
  EXPECT_EQ(digestTexts(*app).mid(0, 3),
            (QStringList{"All steady",
                         "No stored companion changes yet. Stable networks are quiet by design.",
                         "No action needed. The companion will add entries here when LAN "
                         "neighbors or desktop probes change."}));
  app->digestWindows().back()->close();

  // Twelve changes land in the daemon's table while it runs.
  std::string sql = "BEGIN;";
  for (int i = 1; i <= 12; ++i) {
    sql +=
        "INSERT INTO companion_events (id, created_at, kind, severity, summary, payload_json, "
        "source) VALUES ('e" +
        std::to_string(i) + "', '2026-12-15T09:" + (i < 10 ? "0" : "") + std::to_string(i) + ":00" +
        (i % 2 ? ".25" : "") + "Z', 'lan.delta', 'info', 'Neighbour change " + std::to_string(i) +
        "', '{}', 'tessivard');";
  }
  sql +=
      "INSERT INTO companion_events (id, created_at, kind, severity, summary, payload_json, "
      "source) VALUES ('routine', '2026-12-15T10:00:00Z', 'lan.snapshot', 'info', 'Snapshot', "
      "'{}', 'tessivard');COMMIT;";
  // The daemon may be writing at the same moment: wait for its lock as it waits for ours.
  ASSERT_TRUE(runTool(
      QStringLiteral("sqlite3"),
      {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
       QString::fromStdString(folders().eventDatabase().string()), QString::fromStdString(sql)}));
  app->showCompanionDigest();
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 3u; }));
  const QStringList texts = digestTexts(*app);
  ASSERT_EQ(texts.size(), 2 + 16 + 1);
  EXPECT_EQ(texts[0], "8 recent companion updates");
  EXPECT_EQ(texts[1], "Neighbour change 12");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(texts[2 + 2 * i], QStringLiteral("Neighbour change %1").arg(12 - i));
    EXPECT_TRUE(texts[3 + 2 * i].startsWith(QStringLiteral("lan.delta \u00B7 info \u00B7 ")));
    EXPECT_FALSE(texts[3 + 2 * i].contains(QStringLiteral("2026-12-15T"))) << "time not shortened";
  }
  EXPECT_EQ(texts.last(), "Close and reopen this window to refresh.");
  saveShot(app->digestWindows().back(), QStringLiteral("digest"));

  // Shown while visible: brought forward without reading the database again.
  fs::remove(folders().eventDatabase());
  app->perform(MenuAction::showCompanionDigest);
  EXPECT_EQ(app->digestWindows().size(), 3u);
  EXPECT_EQ(ui.presented.back(), app->digestWindows().back());
  EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(CompanionGui, DigestOfAnUnreadableStoreSaysSo) {
  makeApp();
  fs::create_directories(folders().configDir());
  writeText(folders().eventDatabase().string(), "this is not an SQLite database, just text\n");
  app->showCompanionDigest();
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 1u; }));
  EXPECT_EQ(digestTexts(*app).mid(0, 3),
            (QStringList{"Could not read companion history",
                         "The local event store exists, but the menu app could not summarize it. "
                         "Open Logs for details.",
                         "No action needed. The companion will add entries here when LAN "
                         "neighbors or desktop probes change."}));
  app->digestWindows().back()->close();

  // A good database, but no sqlite3 to read it with.
  fs::remove(folders().eventDatabase());
  ASSERT_TRUE(
      runTool(QStringLiteral("sqlite3"),
              {QString::fromStdString(folders().eventDatabase().string()),
               QStringLiteral("CREATE TABLE companion_events(cursor INTEGER PRIMARY KEY, "
                              "created_at TEXT, kind TEXT, severity TEXT, summary TEXT);")}));
  auto o = testOptions(home);
  o.sqliteProgram = QStringLiteral("sqlite3-not-installed-here");
  app = std::make_unique<CompanionAppDelegate>(o, ui, clock, scheduler);
  app->showCompanionDigest();
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 1u; }));
  EXPECT_EQ(digestTexts(*app).first(), "Could not read companion history");
}

// ---- Housekeeping -------------------------------------------------------------

TEST_F(CompanionGui, OpenAtLoginOpenLogsAndRemoveData) {
  makeApp();
  app->rebuildMenu();
  EXPECT_FALSE(app->installedMenu()[6].checked);
  app->perform(MenuAction::toggleOpenAtLogin);
  EXPECT_TRUE(app->installedMenu()[6].checked);
  EXPECT_TRUE(fs::exists(app->options().autostartDir / "pellux-orvat-companion.desktop"));
  app->perform(MenuAction::toggleOpenAtLogin);
  EXPECT_FALSE(app->installedMenu()[6].checked);

  app->perform(MenuAction::openLogs);
  EXPECT_TRUE(fs::is_directory(folders().logDir));
  EXPECT_EQ(fs::status(folders().logDir).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(waitUntil([&] { return !file(openedFoldersFile(home)).empty(); }));
  EXPECT_EQ(file(openedFoldersFile(home)), folders().logDir.string() + "\n");

  fs::create_directories(folders().configDir());
  writeText(folders().pairingCodeFile().string(), "{}");
  ui.answers = {1};  // Cancel
  app->perform(MenuAction::removeCompanionData);
  ASSERT_TRUE(waitUntil([&] { return ui.undelivered == 0; }));
  EXPECT_TRUE(fs::exists(folders().pairingCodeFile()));
  EXPECT_EQ(ui.terminations, 0);
  ui.answers = {0};  // Remove
  app->perform(MenuAction::removeCompanionData);
  ASSERT_TRUE(waitUntil([&] { return ui.terminations == 1; }));
  EXPECT_EQ(ui.confirmations,
            (std::vector<QString>{"Remove companion data?", "Remove companion data?"}));
  EXPECT_FALSE(fs::exists(folders().appSupport));
  EXPECT_TRUE(fs::exists(folders().appSupport.parent_path())) << "only Companion goes";
  EXPECT_FALSE(fs::exists(folders().logDir));
  EXPECT_EQ(ui.terminations, 1);
}

TEST_F(CompanionGui, ASecondLaunchReachesTheRunningOneWhichShowsPairing) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  SingleInstance first(home.path());
  ASSERT_TRUE(first.claim());
  first.onReopen([&] { app->applicationShouldHandleReopen(); });
  ASSERT_TRUE(startAndWaitForDaemon());
  // The second launch runs on another thread here, as it would be another process.
  std::atomic<int> claimed{-1};
  std::thread second([&] {
    SingleInstance again(home.path());
    claimed = again.claim() ? 1 : 0;
  });
  ASSERT_TRUE(waitUntil([&] { return claimed != -1 && !app->pairingWindows().empty(); }));
  second.join();
  EXPECT_EQ(claimed, 0);
  EXPECT_TRUE(app->pairingWindows().front()->isVisible());
  EXPECT_TRUE(ui.alerts.empty());
}

// ---- Tray and the window without a tray -----------------------------------------

TEST_F(CompanionGui, TrayIconWithMenuOrTheFallbackWindow) {
  const bool x11 = QGuiApplication::platformName() == QStringLiteral("xcb");
  if (x11) {
    // The tray host starts beside the tests; wait for it to own the tray.
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no tray host on this display";
  }
  auto o = testOptions(home);
  if (!inPrivateNetwork()) o.daemonCandidates = {home.filePath("missing").toStdString()};
  makeApp(o);
  app->applicationDidFinishLaunching();
  ui.alerts.clear();
  if (inPrivateNetwork()) {
    ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
    EXPECT_EQ(menuState().first, "Companion Running");
  }
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(app->statusItem()->isVisible());
    EXPECT_EQ(app->menuWindow(), nullptr);
    QMenu* menu = app->statusMenu();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    menu->popup(QPoint(screen.right() - menu->sizeHint().width() - 4, 28));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QTest::qWait(50);  // let the menu paint before the display is captured
    saveShot(menu, QStringLiteral("tray-menu"));
    saveScreen(QStringLiteral("tray-menu-screen"));
    menu->hide();
  } else {
    QWidget* w = app->menuWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w->isVisible(); }));
    EXPECT_EQ(w->windowTitle(), "Pellux Orvat Companion");
    // The same items: two labels, eleven actions (a check box among them), three lines.
    QStringList shown;
    for (auto* l : w->findChildren<QLabel*>()) {
      if (l->isVisibleTo(w)) shown << l->text();
    }
    for (auto* b : w->findChildren<QPushButton*>()) {
      if (b->isVisibleTo(w)) shown << b->text();
    }
    for (auto* c : w->findChildren<QCheckBox*>()) {
      if (c->isVisibleTo(w)) shown << c->text();
    }
    const bool running = inPrivateNetwork();
    EXPECT_EQ(shown,
              (QStringList{
                  running ? "Companion Running" : "Companion Stopped",
                  "Menu bar app - use this menu to quit before deleting", "Show Pairing QR...",
                  "Show Companion Digest...", "Start Packet Capture Helper...",
                  running ? "Restart Companion" : "Start Companion", "Stop Companion", "Open Logs",
                  "Remove Data and Quit...", "Quit Pellux Orvat Companion", "Open at Login"}));
    saveShot(w, QStringLiteral("fallback-window"));
    // Its buttons run the same actions: Open Logs.
    for (auto* b : w->findChildren<QPushButton*>()) {
      if (b->text() == "Open Logs" && b->isVisibleTo(w)) QTest::mouseClick(b, Qt::LeftButton);
    }
    EXPECT_TRUE(waitUntil([&] { return !file(openedFoldersFile(home)).empty(); }));
  }
}

// A new set of items (the daemon started, the login item turned on) goes into
// the window while it stays on screen: it is never hidden meanwhile, which a
// person would see as a blink and which a window manager may answer by losing
// the window.
TEST(MenuWindowItems, ANewSetOfItemsKeepsTheWindowOnScreen) {
  std::vector<bool> changes;  // outlives the window, which is hidden as it goes
  MenuWindow w;
  w.setItems(buildMenuModel({}), [](MenuAction) {});
  w.show();
  QWindow* handle = w.windowHandle();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QCoreApplication::sendPostedEvents();
  QObject::connect(handle, &QWindow::visibleChanged, handle,
                   [&changes](bool visible) { changes.push_back(visible); });
  const std::vector<MenuFacts> states = {{.daemonRunning = true},
                                         {.daemonRunning = true, .openAtLogin = true},
                                         {.captureHelperRunning = true, .daemonRunning = true},
                                         {}};
  for (const MenuFacts& facts : states) {
    w.setItems(buildMenuModel(facts), [](MenuAction) {});
    // The layout and the pages' queued shows run here, as the event loop runs them.
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(handle->isVisible());
    EXPECT_GT(w.width(), 100);
    EXPECT_GT(w.height(), 100);
  }
  EXPECT_EQ(changes, std::vector<bool>{}) << "the window was hidden and shown again";
  QStringList shown;
  for (auto* b : w.findChildren<QPushButton*>()) {
    if (b->isVisibleTo(&w)) shown << b->text();
  }
  EXPECT_TRUE(shown.contains("Start Companion")) << shown.join(", ").toStdString();
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// The program itself, as a desktop menu starts it: in a fresh home it finds the
// daemon beside itself and starts it; a second launch hands over and exits; a
// termination signal stops the daemon on the way out.
TEST_F(CompanionGui, TheProgramStartsTheDaemonAndHandsOverASecondLaunch) {
  REQUIRE_PRIVATE_NETWORK();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
    env.remove(QString::fromLatin1(name));
  }
  const auto f = companionFolders(fs::path(home.path().toStdString()) / ".local/share",
                                  fs::path(home.path().toStdString()) / ".local/state");
  QProcess first;
  first.setProcessEnvironment(env);
  first.setProgram(QString::fromStdString(tessivar::test::companionBinary()));
  first.start();
  ASSERT_TRUE(first.waitForStarted());
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_TRUE(fs::exists(f.daemonLog()));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(f.pairingCodeFile()); }));

  QProcess second;
  second.setProcessEnvironment(env);
  second.setProgram(QString::fromStdString(tessivar::test::companionBinary()));
  second.start();
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  saveScreen(QStringLiteral("program-running"));

  first.terminate();
  ASSERT_TRUE(first.waitForFinished(20000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(daemonPortAnswers());
  EXPECT_NE(file(f.daemonLog()).find("tessivard shutting down"), std::string::npos);
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// The capture helper with the daemon binary standing in for the capture build
// and a runner that runs the administrator shell without asking (the tests run
// as root inside their own network namespace), or with the app's own pkexec
// (tests/app/polkit/run-polkit-tests).
class CaptureHelperGui : public CompanionGui {
 protected:
  struct Setup {
    // The body of the stand-in for pkexec; it gets /bin/sh -c SCRIPT.
    std::string runner;
    bool withCaptureBuild = true;
    // What runs as the ordinary daemon and as the capture build.
    fs::path ordinary = tessivar::test::daemonBinary();
    fs::path capture = tessivar::test::daemonBinary();
    std::function<void(CompanionOptions&)> adjust;
    // The app's own administrator shell (pkexec) instead of the runner.
    bool realAdminShell = false;
  };
  void makeAppWith(const Setup& setup) {
    const fs::path bin = homePath() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(setup.ordinary, bin / "tessivard-linux-amd64");
    if (setup.withCaptureBuild) {
      fs::create_symlink(setup.capture, bin / "tessivard-pcap-linux-amd64");
    }
    auto o = testOptions(home);
    o.daemonCandidates = {bin / "tessivard-linux-amd64"};
    o.daemonBinaryName = "tessivard-linux-amd64";
    o.captureBinaryName = "tessivard-pcap-linux-amd64";
    if (!setup.realAdminShell) {
      const fs::path admin = bin / "admin-runner";
      writeText(admin.string(), "#!/bin/sh\n" + setup.runner + "\n");
      fs::permissions(admin, fs::perms::owner_all);
      o.adminShellCommand = [admin](const std::string& script) {
        return std::vector<std::string>{admin.string(), "/bin/sh", "-c", script};
      };
    }
    if (setup.adjust) setup.adjust(o);
    makeApp(o);
  }
  void makeAppWith(const std::string& runner, bool withCaptureBuild = true) {
    Setup setup;
    setup.runner = runner;
    setup.withCaptureBuild = withCaptureBuild;
    makeAppWith(setup);
  }
  // A script in the temporary home, made executable.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = homePath() / name;
    writeText(p.string(), "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Starts the helper through the menu and waits for the app's verdict.
  void startHelperThroughTheMenu() {
    ui.alerts.clear();
    ui.answers = {0};  // Start Helper
    app->perform(MenuAction::startCaptureHelper);
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
    ASSERT_EQ(ui.alertTexts(),
              std::vector<std::string>{
                  "Packet capture helper started / Capture & explain can now run from the "
                  "iPhone. Choose Stop Packet Capture Helper when you want to return to the "
                  "lightweight watcher."});
    ui.alerts.clear();
  }
  void TearDown() override {
    // A helper still running: stop it by its pid file.
    if (app) {
      if (auto pid = app->captureHelperPID()) {
        ::kill(*pid, SIGTERM);
        waitUntil([&] { return !tessivar::platform::processExists(*pid); });
      }
    }
    CompanionGui::TearDown();
  }
  bool menuIs(const char* status, const char* item6, const char* item8) {
    auto items = app->installedMenu();
    return items.size() == 14 && items[0].text == status && items[5].text == item6 &&
           items[7].text == item8;
  }
};

// Without lsof on PATH: the app's wait for its own daemon keeps the port free
// for the helper all the same.
TEST_F(CaptureHelperGui, SwapsTheDaemonForTheCaptureBuildAndBack) {
  REQUIRE_PRIVATE_NETWORK();
  Setup setup;
  setup.runner = "exec \"$@\"";
  setup.adjust = [](CompanionOptions& o) { o.lsofProgram = QStringLiteral("no-such-lsof"); };
  makeAppWith(setup);
  ASSERT_TRUE(startAndWaitForDaemon());
  const qint64 ordinary = app->daemonPid();
  ui.answers = {0};  // Start Helper
  app->perform(MenuAction::startCaptureHelper);
  ASSERT_EQ(ui.confirmations, std::vector<QString>{"Start packet capture helper?"});
  // Once confirmed, the ordinary daemon is stopped; the helper is started only
  // after it has gone (1.2 s later at the earliest).
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() == 0; }));
  EXPECT_TRUE(
      waitUntil([&] { return !tessivar::platform::processExists(static_cast<int>(ordinary)); }));
  EXPECT_FALSE(app->captureHelperPID());
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Packet capture helper started / Capture & explain can now run from the iPhone. "
                "Choose Stop Packet Capture Helper when you want to return to the lightweight "
                "watcher."});
  EXPECT_TRUE(
      menuIs("Packet Capture Helper Running", "Stop Packet Capture Helper", "Start Companion"));
  const auto helper = app->captureHelperPID();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_EQ(app->daemonPid(), 0);

  // The script as written: owner-only, no final line break; the helper's own log.
  const auto script = folders().captureHelperScript();
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(file(script).back(), '\n');
  const std::string log = file(folders().captureHelperLog());
  EXPECT_NE(log.find(" starting packet capture helper\nbinary: "), std::string::npos) << log;
  EXPECT_NE(log.find("tessivard-pcap-linux-amd64"), std::string::npos) << log;

  // While it runs, starting the ordinary daemon only rebuilds the menu.
  app->startDaemon();
  EXPECT_EQ(app->daemonPid(), 0);

  // Stop Companion stops the helper, waits for the port and brings the ordinary daemon back.
  app->perform(MenuAction::stopDaemon);
  ASSERT_TRUE(waitUntil(
      [&] {
        return menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion");
      },
      30s));
  EXPECT_FALSE(tessivar::platform::processExists(*helper));
  EXPECT_FALSE(fs::exists(folders().captureHelperPidFile()));
  EXPECT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_NE(file(folders().captureHelperLog()).find("packet capture helper exited with status"),
            std::string::npos);
  EXPECT_EQ(ui.alerts.size(), 1u);
}

TEST_F(CaptureHelperGui, RefusedPromptsBringTheOrdinaryDaemonBack) {
  REQUIRE_PRIVATE_NETWORK();
  // First the runner says why and exits 126 (dismissed); then it says nothing
  // and exits 127; then it has gone (no pkexec on this computer).
  const fs::path runner = homePath() / "bin/admin-runner";
  Setup setup;
  setup.runner =
      "if [ -e \"$HOME/said-once\" ]; then exit 127; fi\n"
      "touch \"$HOME/said-once\"\necho '  Request dismissed  '\nexit 126";
  makeAppWith(setup);
  ASSERT_TRUE(startAndWaitForDaemon());
  const std::string texts[] = {
      "Could not start packet capture helper / Request dismissed",
      "Could not start packet capture helper / The administrator request was cancelled or "
      "failed.",
      "Could not start packet capture helper / execvp: No such file or directory"};
  for (const std::string& want : texts) {
    SCOPED_TRACE(want);
    if (&want == &texts[2]) fs::remove(runner);
    // A pid file left with garbage in it: no helper, and the failure removes it.
    writeText(folders().captureHelperPidFile().string(), "12ab\n");
    ui.alerts.clear();
    ui.answers = {0};
    app->perform(MenuAction::startCaptureHelper);
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
    EXPECT_EQ(ui.alertTexts(), std::vector<std::string>{want});
    ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
    EXPECT_TRUE(menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion"));
    EXPECT_FALSE(fs::exists(folders().captureHelperPidFile()));
  }
}

TEST_F(CaptureHelperGui, MissingCaptureBuildOrCancelChangesNothing) {
  REQUIRE_PRIVATE_NETWORK();
  makeAppWith("exit 99", /*withCaptureBuild=*/false);
  ASSERT_TRUE(startAndWaitForDaemon());
  const qint64 pid = app->daemonPid();
  app->perform(MenuAction::startCaptureHelper);
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{"Missing capture helper / The app bundle does not contain "
                                     "tessivard-pcap-linux-amd64."});
  EXPECT_TRUE(ui.confirmations.empty());

  fs::create_symlink(tessivar::test::daemonBinary(),
                     fs::path(home.path().toStdString()) / "bin/tessivard-pcap-linux-amd64");
  ui.alerts.clear();
  ui.answers = {1};  // Cancel
  app->perform(MenuAction::startCaptureHelper);
  ASSERT_TRUE(waitUntil([&] { return ui.undelivered == 0; }));
  EXPECT_EQ(ui.confirmations.size(), 1u);
  EXPECT_TRUE(ui.alerts.empty());
  EXPECT_FALSE(fs::exists(folders().captureHelperScript()));
  EXPECT_EQ(app->daemonPid(), pid);
  EXPECT_TRUE(daemonPortAnswers());
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// tessivarctl with its own state folder: a phone for the tests.
class Ctl {
 public:
  explicit Ctl(const fs::path& state) : state_(state) {}
  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
  };
  Outcome run(const QStringList& args) const {
    QProcess p;
    p.setProgram(QString::fromStdString(tessivar::test::ctlBinary()));
    p.setArguments(QStringList{QStringLiteral("--state"), QString::fromStdString(state_.string())} +
                   args);
    p.start();
    if (!p.waitForStarted() || !p.waitForFinished(30000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
  }
  // capabilities.get's result; the error text as a string when the call failed.
  nlohmann::json capabilities() const {
    const Outcome o = run({QStringLiteral("call"), QStringLiteral("capabilities.get")});
    if (o.status != 0) return o.err;
    return nlohmann::json::parse(o.out, nullptr, false);
  }

 private:
  fs::path state_;
};

std::string exeOf(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::string cmdlineOf(int pid) {
  std::string s = readText("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(s.begin(), s.end(), '\0', ' ');
  return s;
}

// The real capture build through the real helper script, run by a runner that
// executes it directly (the tests run as root, with no polkit agent), in
// folders whose names hold every character a shell treats specially: a phone
// paired with the ordinary daemon keeps working with the capture build, which
// reports capture as available, and again after the swap back.
TEST_F(CaptureHelperGui, TheRealCaptureBuildServesThePairedPhoneAndHandsBack) {
  REQUIRE_PRIVATE_NETWORK();
  // Running any of this text would leave a file in $HOME.
  const fs::path data =
      homePath() / "data $(cd;touch pwned) `cd;touch pwned2` it's \"dq\" \\ ;|&<>*?!#~%=[]{}";
  Setup setup;
  setup.runner = "exec \"$@\"";
  setup.capture = tessivar::test::captureDaemonBinary();
  setup.adjust = [&](CompanionOptions& o) {
    o.folders = companionFolders(data / "share", data / "state");
  };
  makeAppWith(setup);
  ASSERT_TRUE(startAndWaitForDaemon());
  const qint64 ordinary = app->daemonPid();

  // Pair before the swap.
  ASSERT_TRUE(waitUntil([&] {
    auto p = parsePairingPayload(file(folders().pairingCodeFile()));
    return p && p->count("pairingCode");
  }));
  const std::string code =
      parsePairingPayload(file(folders().pairingCodeFile()))->at("pairingCode");
  const Ctl phone(homePath() / "phone");
  const auto paired = phone.run(
      {QStringLiteral("pair"), QStringLiteral("127.0.0.1:50051"), QString::fromStdString(code)});
  ASSERT_EQ(paired.status, 0) << paired.out << paired.err;
  auto caps = phone.capabilities();
  ASSERT_TRUE(caps.is_object()) << caps;
  EXPECT_EQ(caps["capture"]["available"], false);
  EXPECT_EQ(caps["capture"]["requiresPCAPBuild"], true);

  startHelperThroughTheMenu();
  EXPECT_TRUE(
      menuIs("Packet Capture Helper Running", "Stop Packet Capture Helper", "Start Companion"));
  EXPECT_FALSE(tessivar::platform::processExists(static_cast<int>(ordinary)));
  const auto helper = app->captureHelperPID();
  ASSERT_TRUE(helper);
  EXPECT_EQ(exeOf(*helper), fs::canonical(tessivar::test::captureDaemonBinary()).string());
  EXPECT_NE(cmdlineOf(*helper).find(" -allow-capture -addr lan -port 50051 -config " +
                                    folders().configDir().string() + " -pairing-code-file " +
                                    folders().pairingCodeFile().string()),
            std::string::npos)
      << cmdlineOf(*helper);
  EXPECT_EQ(file(folders().captureHelperPidFile()), std::to_string(*helper) + "\n");

  // The same phone, the same port, now with capture.
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  caps = phone.capabilities();
  ASSERT_TRUE(caps.is_object()) << caps;
  EXPECT_EQ(caps["capture"]["available"], true);
  EXPECT_EQ(caps["capture"]["requiresPCAPBuild"], false);
  EXPECT_FALSE(fs::exists(homePath() / "pwned"));
  EXPECT_FALSE(fs::exists(homePath() / "pwned2"));

  // Stop Packet Capture Helper: the stop script ends it (at the latest by the
  // kill signal after its 50 checks) and the ordinary daemon comes back.
  QElapsedTimer stopping;
  stopping.start();
  app->perform(MenuAction::stopCaptureHelper);
  ASSERT_TRUE(waitUntil([&] { return !tessivar::platform::processExists(*helper); }, 8s));
  std::cout << "[ figures  ] capture helper ended " << stopping.elapsed()
            << " ms after Stop Packet Capture Helper\n";
  ASSERT_TRUE(waitUntil(
      [&] {
        return menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion");
      },
      30s));
  EXPECT_FALSE(fs::exists(folders().captureHelperPidFile()));
  ASSERT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_EQ(exeOf(static_cast<int>(app->daemonPid())),
            fs::canonical(tessivar::test::daemonBinary()).string());
  caps = phone.capabilities();
  ASSERT_TRUE(caps.is_object()) << caps;
  EXPECT_EQ(caps["capture"]["available"], false);
  EXPECT_NE(file(folders().captureHelperLog()).find("packet capture helper exited with status"),
            std::string::npos);
  EXPECT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
  EXPECT_FALSE(fs::exists(homePath() / "pwned"));
  EXPECT_FALSE(fs::exists(homePath() / "pwned2"));
}

// The pid file decides whether the helper runs, at every menu rebuild.
TEST_F(CompanionGui, PidFileContentsDecideWhetherTheHelperRuns) {
  auto o = testOptions(home);
  o.daemonCandidates = {homePath() / "missing"};
  makeApp(o);
  fs::create_directories(folders().appSupport);
  const fs::path pidFile = folders().captureHelperPidFile();
  const int live = static_cast<int>(getpid());
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  struct Case {
    std::string text;
    bool running;
    bool fileStays;
  };
  const Case cases[] = {
      {" " + std::to_string(live) + "\n", true, true},
      {"+" + std::to_string(live), true, true},
      {"0", false, true},
      {"-5", false, true},
      {"12ab", false, true},
      {"", false, true},
      {"\xff\xfe garbage \n\n", false, true},
      {std::to_string(dead) + "\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(pidFile.string(), c.text);
    EXPECT_EQ(app->captureHelperPID(), c.running ? std::optional<int>(live) : std::nullopt);
    EXPECT_EQ(fs::exists(pidFile), c.fileStays);
    app->rebuildMenu();
    auto items = app->installedMenu();
    ASSERT_EQ(items.size(), 14u);
    EXPECT_EQ(items[0].text, c.running ? "Packet Capture Helper Running" : "Companion Stopped");
    EXPECT_EQ(items[5].text,
              c.running ? "Stop Packet Capture Helper" : "Start Packet Capture Helper...");
  }
  fs::remove(pidFile);
  EXPECT_EQ(app->captureHelperPID(), std::nullopt);
}

TEST_F(CompanionGui, AnAutostartFolderThatCannotBeWrittenEndsInTheLoginItemsAlert) {
  auto o = testOptions(home);
  o.daemonCandidates = {homePath() / "missing"};
  // A file where the folder would go stops root too.
  writeText((homePath() / "config").string(), "not a folder");
  o.autostartDir = homePath() / "config/autostart";
  makeApp(o);
  app->rebuildMenu();
  // Chosen in the installed menu, as a click does: the item must not keep the
  // check mark it gives itself when the change failed.
  QAction* item = app->statusMenu()->actions()[6];
  ASSERT_EQ(item->text(), "Open at Login");
  ASSERT_FALSE(item->isChecked());
  item->trigger();
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{"Could not update Login Items / mkdir " +
                                     (homePath() / "config").string() + ": not a directory"});
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(app->installedMenu()[6].checked);

  // With a folder that can be made, the same click turns it on, and the
  // rebuilt menu shows it.
  fs::remove(homePath() / "config");
  app->statusMenu()->actions()[6]->trigger();
  EXPECT_TRUE(app->installedMenu()[6].checked);
  EXPECT_EQ(fs::status(o.autostartDir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Removal and the daemon: it waits for the daemon to exit before deleting, so
// nothing written during its shutdown survives; one that does not exit within
// the bound is killed first.
TEST_F(CompanionGui, RemovalDeletesTheFoldersOnlyOnceTheDaemonHasExited) {
  struct Case {
    const char* name;
    // Stand-in daemon body; $6 is its -config folder.
    const char* body;
  };
  const Case cases[] = {
      {"slow to stop",
       "cfg=$6\n"
       "trap 'sleep 1; mkdir -p \"$cfg\"; echo late > \"$cfg/written-while-stopping\"; exit 0' "
       "TERM\n"
       "touch \"$cfg/ready\"\n"
       "while :; do sleep 0.1; done"},
      {"ignores termination",
       "cfg=$6\n"
       "trap '' TERM\n"
       "touch \"$cfg/ready\"\n"
       "while :; do sleep 0.1; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path standIn = homePath() / (std::string("daemon-") + c.name[0]);
    writeText(standIn.string(), std::string("#!/bin/sh\n") + c.body + "\n");
    fs::permissions(standIn, fs::perms::owner_all);
    auto o = testOptions(home);
    o.daemonCandidates = {standIn};
    o.daemonExitWait = 3s;
    makeApp(o);
    app->startDaemon();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folders().configDir() / "ready"); }));
    const int pid = static_cast<int>(app->daemonPid());
    ASSERT_GT(pid, 0);
    ui.answers = {0};
    const int before = ui.terminations;
    app->perform(MenuAction::removeCompanionData);
    ASSERT_TRUE(waitUntil([&] { return ui.terminations == before + 1; }));
    EXPECT_FALSE(tessivar::platform::processExists(pid)) << "removed while the daemon still ran";
    EXPECT_FALSE(fs::exists(folders().appSupport));
    EXPECT_FALSE(fs::exists(folders().logDir));
    app.reset();
  }
}

// Removal and a running capture helper: the helper is stopped first through
// the administrator shell; when that is refused, nothing is removed.
class RemovalWithHelperGui : public CaptureHelperGui {
 protected:
  // Stand-ins for both builds; the runner runs the start and, unless
  // `refuseStop`, the stop. The helper runs when this returns.
  void startWithHelper(bool refuseStop) {
    Setup setup;
    setup.runner = refuseStop ? "if [ -e \"$HOME/started\" ]; then echo 'Not authorized'; "
                                "exit 127; fi\ntouch \"$HOME/started\"\nexec \"$@\""
                              : "exec \"$@\"";
    setup.ordinary = script("ordinary", "cfg=$6\ntouch \"$cfg/ordinary-ran\"\nexec sleep 600");
    setup.capture = script("capture", "exec sleep 600");
    makeAppWith(setup);
    app->startDaemon();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folders().configDir() / "ordinary-ran"); }));
    startHelperThroughTheMenu();
    helper = app->captureHelperPID();
    ASSERT_TRUE(helper);
  }
  std::optional<int> helper;
};

TEST_F(RemovalWithHelperGui, TheHelperIsStoppedBeforeTheFoldersGo) {
  ASSERT_NO_FATAL_FAILURE(startWithHelper(false));
  ui.answers = {0};  // Remove
  app->perform(MenuAction::removeCompanionData);
  ASSERT_TRUE(waitUntil([&] { return ui.terminations == 1; }, 30s));
  EXPECT_FALSE(tessivar::platform::processExists(*helper));
  EXPECT_FALSE(fs::exists(folders().appSupport));
  EXPECT_FALSE(fs::exists(folders().logDir));
  EXPECT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
}

TEST_F(RemovalWithHelperGui, ARefusedStopRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(startWithHelper(true));
  ui.answers = {0};  // Remove
  app->perform(MenuAction::removeCompanionData);
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Could not remove companion data / The packet capture helper is still running "
                "with administrator rights and holds the pairing keys. Choose Stop Packet "
                "Capture Helper, then Remove Data and Quit... again."});
  EXPECT_EQ(ui.terminations, 0);
  EXPECT_TRUE(tessivar::platform::processExists(*helper));
  EXPECT_TRUE(fs::exists(folders().captureHelperPidFile()));
  EXPECT_TRUE(fs::exists(folders().configDir() / "ordinary-ran"));
  EXPECT_TRUE(fs::exists(folders().logDir));
  EXPECT_TRUE(
      menuIs("Packet Capture Helper Running", "Stop Packet Capture Helper", "Start Companion"));
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// The dialog the desktop UI shows, once it is on screen and painted.
QMessageBox* dialogOnScreen(DesktopUi& ui) {
  QMessageBox* box = nullptr;
  waitUntil([&] {
    box = ui.currentDialog();
    return box && box->isVisible();
  });
  if (box && !QTest::qWaitForWindowExposed(box)) return nullptr;
  return box;
}

QStringList buttonTexts(QMessageBox* box) {
  QStringList out;
  for (QAbstractButton* b : box->buttons()) out << b->text().remove(QLatin1Char('&'));
  return out;
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text().remove(QLatin1Char('&')) == text) return b;
  }
  return nullptr;
}

// The desktop's alerts as the capture helper and the removal show them: both
// texts, the buttons in the given order with the first as the default, and
// the index of the button clicked.
TEST(DesktopAlerts, ConfirmationsAndAlertsShowBothTextsAndAnswerTheButtonClicked) {
  DesktopUi ui;
  const QString informative = QStringLiteral(
      "This stops the local companion and removes pairing keys, peer records, and companion "
      "logs from this computer.");
  for (const QString& click : {QStringLiteral("Cancel"), QStringLiteral("Remove")}) {
    SCOPED_TRACE(click.toStdString());
    int answer = -2;
    ui.choose(QStringLiteral("Remove companion data?"), informative,
              {QStringLiteral("Remove"), QStringLiteral("Cancel")}, [&](int a) { answer = a; });
    // Nothing blocks: the call has returned with the dialog up and unanswered.
    QMessageBox* box = dialogOnScreen(ui);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(answer, -2);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->text(), "Remove companion data?");
    EXPECT_EQ(box->informativeText(), informative);
    EXPECT_EQ(buttonTexts(box), (QStringList{"Remove", "Cancel"}));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Remove");
    saveShot(box, QStringLiteral("alert-remove-confirm"));
    QTest::mouseClick(buttonNamed(box, click), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer != -2; }));
    EXPECT_EQ(answer, click == "Remove" ? 0 : 1);
  }

  // Alerts raised together are shown one at a time, in order; each one's
  // dismissal comes after it was closed.
  struct Shot {
    const char* name;
    QString message;
    QString informative;
  };
  const Shot shots[] = {
      {"alert-remove-refused", QStringLiteral("Could not remove companion data"),
       QStringLiteral("The packet capture helper is still running with administrator rights and "
                      "holds the pairing keys. Choose Stop Packet Capture Helper, then Remove "
                      "Data and Quit... again.")},
      {"alert-helper-refused", QStringLiteral("Could not start packet capture helper"),
       QStringLiteral("Error executing command as another user: Not authorized")},
      {"alert-helper-started", QStringLiteral("Packet capture helper started"),
       QStringLiteral("Capture & explain can now run from the iPhone. Choose Stop Packet Capture "
                      "Helper when you want to return to the lightweight watcher.")},
  };
  std::vector<std::string> dismissed;
  for (const Shot& s : shots) {
    ui.alert(s.message, s.informative, [&dismissed, name = s.name] { dismissed.push_back(name); });
  }
  EXPECT_EQ(ui.queuedDialogs(), 2u);
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    QMessageBox* box = dialogOnScreen(ui);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), s.message);
    EXPECT_EQ(box->informativeText(), s.informative);
    EXPECT_EQ(buttonTexts(box), QStringList{"OK"});
    saveShot(box, QString::fromLatin1(s.name));
    const size_t before = dismissed.size();
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dismissed.size() == before + 1; }));
    EXPECT_EQ(dismissed.back(), s.name);
  }
  EXPECT_EQ(ui.currentDialog(), nullptr);
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// A helper script that cannot be written (a folder in its place): the
// preparation alert with the system's reason, no administrator shell, and the
// ordinary daemon back.
TEST_F(CaptureHelperGui, AScriptThatCannotBeWrittenEndsInThePreparationAlert) {
  Setup setup;
  setup.runner = "touch \"$HOME/runner-ran\"\nexec \"$@\"";
  setup.ordinary = script("ordinary", "cfg=$6\ntouch \"$cfg/ordinary-ran\"\nexec sleep 600");
  setup.capture = script("capture", "exec sleep 600");
  makeAppWith(setup);
  fs::create_directories(folders().captureHelperScript());
  app->startDaemon();
  const qint64 first = app->daemonPid();
  ASSERT_GT(first, 0);
  ui.answers = {0};  // Start Helper
  app->perform(MenuAction::startCaptureHelper);
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].message, "Could not prepare capture helper");
  EXPECT_FALSE(ui.alerts[0].informative.isEmpty());
  EXPECT_FALSE(fs::exists(homePath() / "runner-ran"));
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() != 0; }));
  EXPECT_NE(app->daemonPid(), first);
  EXPECT_TRUE(menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion"));
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// A capture build that exits at once: 1.5 s after the shell no pid is live, so
// the app says so and brings the ordinary daemon back; the script logged why.
TEST_F(CaptureHelperGui, AHelperThatDoesNotStayRunningBringsTheDaemonBack) {
  Setup setup;
  setup.runner = "exec \"$@\"";
  setup.ordinary = script("ordinary", "exec sleep 600");
  setup.capture = script("capture", "echo 'no capture device' >&2\nexit 3");
  makeAppWith(setup);
  app->startDaemon();
  ui.answers = {0};
  app->perform(MenuAction::startCaptureHelper);
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Packet capture helper did not stay running / Check Open Logs for the capture "
                "helper log. The lightweight companion will restart now."});
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() != 0; }));
  EXPECT_TRUE(menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion"));
  const std::string log = file(folders().captureHelperLog());
  EXPECT_NE(log.find("no capture device\n"), std::string::npos) << log;
  EXPECT_NE(log.find("packet capture helper exited with status 3"), std::string::npos) << log;
}

// The computer moves while the capture helper runs as root: the helper is
// left where it is and the person is told once per helper run; once the
// ordinary daemon is back, a move restarts it without a word.
TEST_F(CaptureHelperGui, AMoveWhileTheHelperRunsLeavesItAndSaysSoOnce) {
  std::optional<std::string> lan = "10.98.70.2";
  Setup setup;
  setup.runner = "exec \"$@\"";
  setup.ordinary = script("ordinary", "exec sleep 600");
  setup.capture = script("capture", "exec sleep 600");
  setup.adjust = [&lan](CompanionOptions& o) { o.lanAddress = [&lan] { return lan; }; };
  makeAppWith(setup);
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() != 0; }));
  startHelperThroughTheMenu();
  const auto helper = app->captureHelperPID();
  ASSERT_TRUE(helper);
  const std::string helperMoved = "; the packet capture helper keeps listening where it started";
  auto logCount = [&](const std::string& text) {
    const std::string log = file(folders().daemonLog());
    size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };

  lan = "10.98.71.2";
  app->network().detector().look();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 10s));
  EXPECT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Packet capture helper is on the old network address / This computer moved "
                "from 10.98.70.2 to 10.98.71.2. The packet capture helper runs with "
                "administrator rights, so it cannot be restarted without asking: it still "
                "listens on 10.98.70.2. Choose Stop Packet Capture Helper, then Start Packet "
                "Capture Helper... to move it."});
  EXPECT_EQ(app->captureHelperPID(), helper);
  EXPECT_EQ(app->daemonPid(), 0);
  EXPECT_EQ(logCount("the LAN address moved from 10.98.70.2 to 10.98.71.2" + helperMoved), 1u);

  // Another move while the same helper runs: a log line, no second alert.
  lan = std::nullopt;
  app->network().detector().look();
  ASSERT_TRUE(waitUntil([&] { return logCount(helperMoved) == 2; }, 10s))
      << file(folders().daemonLog());
  EXPECT_EQ(logCount("the LAN address moved from 10.98.71.2 to no LAN address" + helperMoved), 1u);
  EXPECT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(app->captureHelperPID(), helper);

  // The ordinary daemon back, on the address it then finds (taken once the
  // process has started): a move restarts it, and nothing is shown.
  lan = "10.98.72.1";
  app->perform(MenuAction::stopCaptureHelper);
  ASSERT_TRUE(waitUntil([&] { return app->network().daemonAddress() == lan; }, 30s));
  const qint64 before = app->daemonPid();
  ASSERT_NE(before, 0);
  const size_t alerts = ui.alerts.size();
  lan = "10.98.72.2";
  app->network().detector().look();
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() != 0 && app->daemonPid() != before; }, 10s))
      << file(folders().daemonLog());
  EXPECT_EQ(logCount("the LAN address moved from 10.98.72.1 to 10.98.72.2; restarting "
                     "tessivard-linux-amd64 there"),
            1u);
  EXPECT_EQ(ui.alerts.size(), alerts);
  EXPECT_TRUE(menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion"));
}

// Stopping when the pid file has gone still runs the stop script (only the
// removal of the pid file) through the administrator shell, then starts the
// ordinary daemon.
TEST_F(CaptureHelperGui, StoppingWithoutAPidFileOnlyRemovesItAndStartsTheDaemon) {
  Setup setup;
  setup.runner = "printf '%s' \"$3\" > \"$HOME/stop-script\"\nexec \"$@\"";
  setup.ordinary = script("ordinary", "exec sleep 600");
  setup.capture = script("capture", "exec sleep 600");
  makeAppWith(setup);
  app->stopCaptureHelper();
  ASSERT_TRUE(waitUntil([&] { return app->daemonPid() != 0; }, 30s));
  EXPECT_EQ(file(homePath() / "stop-script"),
            "rm -f '" + folders().captureHelperPidFile().string() + "'");
  EXPECT_TRUE(menuIs("Companion Running", "Start Packet Capture Helper...", "Restart Companion"));
  EXPECT_TRUE(ui.alerts.empty());
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// ---- Through the real pkexec -------------------------------------------------
// tests/app/polkit/run-polkit-tests runs these with a system bus and a polkitd
// of its own, as root (authorised without asking) or as an ordinary user whom
// its rules file allows or refuses. They ask only for the helper's start and
// stop, its pid and the alerts; the daemons are found by their command lines.

#define REQUIRE_POLKIT(outcome)                                                      \
  if (qEnvironmentVariable("TESSIVAR_POLKIT_TEST") != QStringLiteral(outcome)) {     \
    GTEST_SKIP() << "needs the system bus and polkitd that "                         \
                    "tests/app/polkit/run-polkit-tests starts (pkexec " outcome ")"; \
  }

struct DaemonSeen {
  int pid = 0;
  uid_t uid = 0;
  std::string cmdline;
};

// The live processes whose command line names `configDir` as -config: the
// ordinary daemon and the capture build (an ended one has no command line).
// /proc/PID/cmdline and the owner of /proc/PID can be read for root's
// processes too, unlike /proc/PID/exe.
std::vector<DaemonSeen> daemonsUsing(const fs::path& configDir) {
  std::vector<DaemonSeen> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readText((entry.path() / "cmdline").string());
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(" -config " + configDir.string() + " ") == std::string::npos) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    found.push_back({std::stoi(name), st.st_uid, cmd});
  }
  return found;
}

std::string describe(const std::vector<DaemonSeen>& daemons) {
  std::string out;
  for (const auto& d : daemons) {
    out += std::to_string(d.pid) + " uid " + std::to_string(d.uid) + ": " + d.cmdline + "\n";
  }
  return out.empty() ? "no daemon\n" : out;
}

// One daemon: the ordinary build, run by the user running the app.
bool onlyTheOrdinaryDaemon(const std::vector<DaemonSeen>& daemons) {
  return daemons.size() == 1 && daemons[0].uid == ::geteuid() &&
         daemons[0].cmdline.find("tessivard-linux-amd64 -addr lan") != std::string::npos;
}

TEST_F(CaptureHelperGui, PkexecRunsTheCaptureBuildAsRootAndHandsBack) {
  REQUIRE_POLKIT("allowed");
  Setup setup;
  setup.realAdminShell = true;
  setup.capture = tessivar::test::captureDaemonBinary();
  makeAppWith(setup);
  ASSERT_TRUE(startAndWaitForDaemon());
  const fs::path config = folders().configDir();
  ASSERT_TRUE(onlyTheOrdinaryDaemon(daemonsUsing(config))) << describe(daemonsUsing(config));

  ui.answers = {0};  // Start Helper
  app->startCaptureHelper();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  ASSERT_EQ(ui.alertTexts(),
            std::vector<std::string>{
                "Packet capture helper started / Capture & explain can now run from the iPhone. "
                "Choose Stop Packet Capture Helper when you want to return to the lightweight "
                "watcher."})
      << file(folders().captureHelperLog());
  const auto helper = app->captureHelperPID();
  ASSERT_TRUE(helper);
  // The capture build alone, as root, under the pid its script wrote.
  const auto during = daemonsUsing(config);
  ASSERT_EQ(during.size(), 1u) << describe(during);
  EXPECT_EQ(during[0].pid, *helper);
  EXPECT_EQ(during[0].uid, 0u);
  EXPECT_NE(during[0].cmdline.find("tessivard-pcap-linux-amd64 -allow-capture -addr lan "),
            std::string::npos)
      << during[0].cmdline;
  EXPECT_EQ(file(folders().captureHelperPidFile()), std::to_string(*helper) + "\n");
  if (::geteuid() != 0) {
    // An ordinary user's app knows it runs by the refused null signal.
    errno = 0;
    EXPECT_EQ(::kill(*helper, 0), -1);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_TRUE(waitUntil([] { return daemonPortAnswers(); }));

  ui.alerts.clear();
  app->stopCaptureHelper();
  EXPECT_TRUE(waitUntil([&] { return onlyTheOrdinaryDaemon(daemonsUsing(config)); }, 30s))
      << describe(daemonsUsing(config));
  EXPECT_FALSE(fs::exists(folders().captureHelperPidFile()));
  EXPECT_FALSE(app->captureHelperPID());
  EXPECT_TRUE(waitUntil([] { return daemonPortAnswers(); })) << file(folders().daemonLog());
  EXPECT_NE(file(folders().captureHelperLog()).find("packet capture helper exited with status"),
            std::string::npos);
  EXPECT_TRUE(ui.alerts.empty()) << ui.alertTexts().front();
}

// The rules file refuses the user: pkexec exits 126 or 127 and the app shows
// what it said, as the runner saw it say by hand.
TEST_F(CaptureHelperGui, PkexecRefusalBringsTheOrdinaryDaemonBack) {
  REQUIRE_POLKIT("refused");
  const QString refusal = qEnvironmentVariable("TESSIVAR_POLKIT_REFUSAL").trimmed();
  ASSERT_FALSE(refusal.isEmpty());
  Setup setup;
  setup.realAdminShell = true;
  setup.capture = tessivar::test::captureDaemonBinary();
  makeAppWith(setup);
  ASSERT_TRUE(startAndWaitForDaemon());
  const fs::path config = folders().configDir();

  ui.answers = {0};  // Start Helper
  app->startCaptureHelper();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 30s));
  EXPECT_EQ(ui.alertTexts(), std::vector<std::string>{"Could not start packet capture helper / " +
                                                      refusal.toStdString()});
  EXPECT_TRUE(waitUntil([&] { return onlyTheOrdinaryDaemon(daemonsUsing(config)); }))
      << describe(daemonsUsing(config));
  EXPECT_TRUE(waitUntil([] { return daemonPortAnswers(); }));
  EXPECT_FALSE(app->captureHelperPID());
  EXPECT_FALSE(fs::exists(folders().captureHelperPidFile()));
  EXPECT_FALSE(fs::exists(folders().captureHelperLog()));
}

}  // namespace
}  // namespace tessivar::app::test

namespace tessivar::app::test {
namespace {

// ---- What a person ran into ------------------------------------------------------

// Summaries that wrap take as many lines as they need: every label of the
// digest is as tall as its text at the width it got, and no row overlaps the
// next.
TEST(DigestWindowLayout, EachRowIsAsTallAsItsText) {
  CompanionDigestSnapshot snapshot;
  snapshot.title = "8 recent companion updates";
  snapshot.detail = "Companion scanned 10.98.9.1: 0 open ports";
  for (int i = 0; i < 8; ++i) {
    CompanionDigestSnapshot::Row row;
    row.createdAt = "2026-12-15T09:0" + std::to_string(i) + ":00Z";
    row.kind = i % 2 ? "scan.tcp" : "lan.delta";
    row.severity = "info";
    std::string longer;
    for (int w = 0; w <= i; ++w)
      longer += "LAN neighbours changed on veth" + std::to_string(w) + " ";
    row.summary = i % 2 ? "Companion scanned 10.98.9." + std::to_string(i) + ": 0 open ports"
                        : longer + "and neighbour 02:00:00:00:00:5" + std::to_string(i) +
                              " appeared and stayed";
    snapshot.rows.push_back(row);
  }
  CompanionDigestWindow window(snapshot);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  saveShot(&window, QStringLiteral("digest-long-summaries"));

  std::vector<QLabel*> labels;
  for (QLabel* l : window.findChildren<QLabel*>()) {
    if (l->isVisible()) labels.push_back(l);
  }
  ASSERT_EQ(labels.size(), 2u + 16u + 1u);
  std::sort(labels.begin(), labels.end(), [&](QLabel* a, QLabel* b) {
    return a->mapTo(&window, QPoint()).y() < b->mapTo(&window, QPoint()).y();
  });
  int wrapped = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    QLabel* l = labels[i];
    SCOPED_TRACE(l->text().toStdString());
    if (l->wordWrap()) {
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << "clipped";
      if (l->heightForWidth(l->width()) > l->fontMetrics().lineSpacing() * 3 / 2) ++wrapped;
    }
    const QRect r(l->mapTo(&window, QPoint()), l->size());
    EXPECT_LE(r.bottom(), window.height()) << "cut off at the bottom";
    if (i + 1 < labels.size()) {
      EXPECT_LE(r.bottom(), labels[i + 1]->mapTo(&window, QPoint()).y()) << "overlaps the next";
    }
  }
  EXPECT_GE(wrapped, 4) << "the fixture should make several summaries wrap";
  EXPECT_EQ(window.width(), 520);
}

// A second launch while an alert of the running app is open: the reopen is
// taken on by the event loop, its own alerts wait their turn, and closing
// them with the mouse leaves a working app (the hand-over socket is gone by
// then). Real dialogs, so a nested event loop would show here.
TEST_F(CompanionGui, ASecondLaunchWhileAnAlertIsOpenThenOK) {
  DesktopUi desktop;
  auto o = testOptions(home);
  o.daemonCandidates = {homePath() / "missing"};
  app = std::make_unique<CompanionAppDelegate>(o, desktop, clock, scheduler);
  SingleInstance first(home.path());
  ASSERT_TRUE(first.claim());
  first.onReopen([&] { app->applicationShouldHandleReopen(); });
  app->rebuildMenu();
  app->startDaemon();  // "Missing companion binary"
  ASSERT_NE(dialogOnScreen(desktop), nullptr);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> claimed{-1};
    std::thread second([&] {
      SingleInstance again(home.path());
      claimed = again.claim() ? 1 : 0;
    });
    // The reopen's alerts queue behind the one on screen.
    ASSERT_TRUE(waitUntil([&] { return claimed != -1 && desktop.queuedDialogs() >= 1; }));
    second.join();
    EXPECT_EQ(claimed, 0);
  }
  // OK on every dialog, with the mouse, until none is left.
  for (int closed = 0; desktop.currentDialog() || desktop.queuedDialogs(); ++closed) {
    ASSERT_LT(closed, 20);
    QMessageBox* box = dialogOnScreen(desktop);
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    waitUntil([&] { return desktop.currentDialog() != box; });
  }
  // The app goes on: its menu is rebuilt and answers.
  app->rebuildMenu();
  EXPECT_EQ(app->installedMenu().size(), 14u);
}

// The pairing-code file is read without waiting on it and only as far as a
// pairing-code file goes: a FIFO in its place (no writer) and a 200 MiB file
// both end in the starting alert at once.
TEST_F(CompanionGui, APairingCodeFileThatIsNotOneIsNotWaitedOn) {
  REQUIRE_PRIVATE_NETWORK();
  makeApp();
  ASSERT_TRUE(startAndWaitForDaemon());
  const fs::path codeFile = folders().pairingCodeFile();
  const std::string kinds[] = {"fifo", "huge"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    fs::remove(codeFile);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(codeFile.c_str(), 0600), 0);
    } else {
      writeText(codeFile.string(), "{\"pairingCode\":\"12345678\",");
      fs::resize_file(codeFile, 200u << 20);  // sparse: no 200 MiB written
    }
    ui.alerts.clear();
    app->showPairingQR();
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }, 10s));
    EXPECT_EQ(ui.alertTexts(),
              std::vector<std::string>{
                  "Pairing code not ready / The daemon is starting. Try again in a few seconds."});
  }
  fs::remove(codeFile);
}

// A daemon file that exists but cannot be run is a launch error, with the
// system's reason, not a missing binary.
TEST_F(CompanionGui, ADaemonThatCannotBeRunIsACouldNotStartAlert) {
  auto o = testOptions(home);
  const fs::path notRunnable = homePath() / "bin/tessivard-linux-amd64";
  fs::create_directories(notRunnable.parent_path());
  writeText(notRunnable.string(), "#!/bin/sh\nexit 0\n");
  fs::permissions(notRunnable, fs::perms::owner_read | fs::perms::owner_write);
  o.daemonCandidates = {notRunnable};
  makeApp(o);
  app->rebuildMenu();
  app->startDaemon();
  ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].message, "Could not start companion");
  EXPECT_TRUE(ui.alerts[0].informative.contains(QStringLiteral("ermission denied")))
      << ui.alerts[0].informative.toStdString();
  EXPECT_EQ(menuState(),
            std::make_pair(std::string("Companion Stopped"), std::string("Start Companion")));
  EXPECT_FALSE(app->supervisor().restartPending()) << "a refused start is not an exit";
  // The folders it made on the way are the user's alone.
  for (const fs::path& dir : {folders().appSupport, folders().configDir(), folders().logDir,
                              folders().appSupport.parent_path()}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// Open Logs where no file manager opens the folder: the user is told where
// the logs are.
TEST_F(CompanionGui, OpenLogsWithoutAFileManagerSaysWhereTheLogsAre) {
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"no such program", {"xdg-open-not-installed-here"}},
      {"it fails", {"/bin/sh", "-c", "exit 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = testOptions(home);
    o.daemonCandidates = {homePath() / "missing"};
    o.folderOpenerCommand = [&c](const std::string& folder) {
      auto argv = c.command;
      argv.push_back(folder);
      return argv;
    };
    makeApp(o);
    ui.alerts.clear();
    app->openLogs();
    ASSERT_TRUE(waitUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alertTexts(),
              std::vector<std::string>{"Could not open the log folder / No file manager opened "
                                       "it. The logs are in " +
                                       folders().logDir.string()});
  }
}

}  // namespace
}  // namespace tessivar::app::test

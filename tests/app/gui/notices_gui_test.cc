// The desktop notices of LAN changes in the app: a lan.delta row in the real
// daemon's history becomes one Notify call on a session bus of the test's own
// (with the app's name, icon, desktop entry and urgency), a click on it opens
// the digest; the remembered cursor across a restart; many rows at once; the
// file watch following the database, its log and its folder; and without a
// notification service the tray's message, or nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>
#include <memory>

#include "app/core/lan_notices.h"
#include "app/qt/companion_app_delegate.h"
#include "app/qt/desktop_notifier.h"
#include "app/qt/digest_window.h"
#include "app/qt/history_watch.h"
#include "app/qt/main_thread_time.h"
#include "app/qt/network_notices.h"
#include "app/qt/status_menu.h"
#include "tests/app/gui/fake_notifications.h"
#include "tests/app/gui/gui_support.h"

namespace tessivar::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The columns the daemon's event store makes (daemon/events), for the tests
// that need a history without running the daemon.
const char* const kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS companion_events (cursor INTEGER PRIMARY KEY AUTOINCREMENT, "
    "id TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, kind TEXT NOT NULL, severity TEXT NOT "
    "NULL, summary TEXT NOT NULL, detail TEXT, payload_json TEXT, source TEXT NOT NULL, peer_id "
    "TEXT, network_fingerprint TEXT, ttl_seconds INTEGER);";

std::string neighbourJSON(const std::string& ip, const std::string& hw) {
  return R"({"ip":")" + ip + R"(","hardwareAddr":")" + hw +
         R"(","interface":"tsv0","family":"ipv4","source":"arp","state":"reachable"})";
}

// A row as the watcher records it: one neighbour added (or a list of them).
std::string deltaInsert(const std::string& id, const std::vector<std::string>& added,
                        const std::vector<std::string>& removed = {}) {
  auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return "[" + out + "]";
  };
  std::string payload = "{";
  if (!added.empty()) payload += "\"added\":" + list(added) + ",";
  if (!removed.empty()) payload += "\"removed\":" + list(removed) + ",";
  payload += "\"current\":" + std::to_string(added.size()) + "}";
  return "INSERT INTO companion_events (id, created_at, kind, severity, summary, payload_json, "
         "source) VALUES ('" +
         id +
         "', '2026-12-15T09:00:00Z', 'lan.delta', 'info', 'Companion saw LAN neighbor "
         "changes', '" +
         payload + "', 'tessivard');";
}

std::string otherInsert(const std::string& id, const std::string& kind) {
  return "INSERT INTO companion_events (id, created_at, kind, severity, summary, payload_json, "
         "source) VALUES ('" +
         id + "', '2026-12-15T09:00:00Z', '" + kind + "', 'info', 'x', '{}', 'tessivard');";
}

bool runSql(const fs::path& db, const std::string& sql) {
  // The daemon may be writing: its lock is waited for as it waits for ours.
  return runTool(QStringLiteral("sqlite3"),
                 {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                  QString::fromStdString(db.string()), QString::fromStdString(sql)})
      .has_value();
}

class NoticesGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    options = testOptions(home);
    options.notificationBus = bus.address();
  }
  void TearDown() override {
    notices.reset();
    app.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  }

  // NetworkNotices alone (a "run" of the app), over a history made here.
  void startNotices() {
    notices = std::make_unique<NetworkNotices>(
        options, runner, [this] { return tray; }, [this] { ++activations; });
    notices->start();
  }
  bool settled() {
    return waitUntil([&] { return notices->reads() > 0 && notices->idle(); });
  }
  fs::path db() const { return options.folders.eventDatabase(); }

  QTemporaryDir home;
  PrivateSessionBus bus;
  CompanionOptions options;
  RecordingUi ui;
  SystemClock clock;
  QObject timers;
  TimerScheduler scheduler{&timers};
  ProcessRunner runner{scheduler};
  QSystemTrayIcon* tray = nullptr;
  int activations = 0;
  std::unique_ptr<NetworkNotices> notices;
  std::unique_ptr<CompanionAppDelegate> app;
};

TEST_F(NoticesGui, ANeighbourInTheDaemonsHistoryIsOneNoticeAndItsClickOpensTheDigest) {
  if (!inPrivateNetwork()) {
    GTEST_SKIP() << "runs the daemon on port 50051: needs the private network namespace that "
                    "tests/app/gui/run-gui-tests makes (as root)";
  }
  if (!fs::exists("/usr/share/ieee-data/oui.csv")) {
    GTEST_SKIP() << "no registries in /usr/share/ieee-data (Debian package ieee-data)";
  }
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.registered());
  app = std::make_unique<CompanionAppDelegate>(options, ui, clock, scheduler);
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(db()); }));
  // The first read remembers where the history stands; nothing is told of it.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(options.folders.noticeCursorFile()); }));
  ASSERT_TRUE(waitUntil([&] { return app->notices().idle(); }));
  EXPECT_TRUE(service.notices().empty());

  // A neighbour as the neighbour table may spell it, and one whose maker's
  // name needs escaping for a service that reads markup.
  ASSERT_TRUE(runSql(db(), deltaInsert("n1", {neighbourJSON("192.0.2.33", "0:1b:63:84:45:e6"),
                                              neighbourJSON("192.0.2.34", "EC:5B:73:00:00:01")})));
  ASSERT_TRUE(waitUntil([&] { return service.notices().size() == 1u; }));
  const ReceivedNotice n = service.notices()[0];
  EXPECT_EQ(n.appName, "Pellux Orvat Companion");
  EXPECT_EQ(n.appIcon, "pellux-orvat-companion");
  EXPECT_EQ(n.replacesId, 0u);
  EXPECT_EQ(n.summary, "2 new devices on your network");
  EXPECT_EQ(n.body,
            "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 Apple, Inc.\n"
            "192.0.2.34 \u00B7 ec:5b:73:00:00:01 \u00B7 Advanced &amp; Wise Technology Corp.");
  EXPECT_EQ(n.actions, (QStringList{"default", "Show Companion Digest"}));
  EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), "pellux-orvat-companion");
  EXPECT_EQ(n.urgency(), 1);
  EXPECT_EQ(n.expireTimeout, -1);

  // Another tick: that address answers with another hardware address (the
  // test's namespace has no default route, so this is no gateway).
  ASSERT_TRUE(runSql(db(), deltaInsert("n2", {neighbourJSON("192.0.2.33", "da:a1:19:5c:3d:01")},
                                       {neighbourJSON("192.0.2.33", "00:1b:63:84:45:e6")})));
  ASSERT_TRUE(waitUntil([&] { return service.notices().size() == 2u; }));
  EXPECT_EQ(service.notices()[1].summary, "Hardware address changed for 192.0.2.33");
  EXPECT_EQ(service.notices()[1].urgency(), 1);  // not the gateway
  EXPECT_EQ(service.capabilityCalls(), 1);

  // A click on someone else's notice, or another action, opens nothing.
  service.invoke(7);
  service.invoke(n.id, QStringLiteral("other"), /*closes=*/false);
  QTest::qWait(200);
  EXPECT_TRUE(app->digestWindows().empty());
  // A click on the notice: the digest window, as "Show Companion Digest..." opens it.
  service.invoke(n.id);
  ASSERT_TRUE(waitUntil([&] { return app->digestWindows().size() == 1u; }));
  EXPECT_EQ(ui.presented.back(), app->digestWindows().back());
  EXPECT_TRUE(app->digestWindows().back()->isVisible());
  EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(NoticesGui, ARestartTellsNothingTwiceAndManyRowsAreOneNotice) {
  FakeNotificationService service(bus.address(), {"body"});
  ASSERT_TRUE(service.registered());
  fs::create_directories(db().parent_path());
  ASSERT_TRUE(runSql(db(), std::string(kSchema) + otherInsert("s", "companion.started") +
                               deltaInsert("old", {neighbourJSON("192.0.2.9", "00:1b:63:0:0:9")})));

  // The first run starts from the newest row.
  startNotices();
  ASSERT_TRUE(settled());
  EXPECT_EQ(notices->cursor(), 2);
  EXPECT_EQ(readText(options.folders.noticeCursorFile().string()), "2\n");
  EXPECT_TRUE(service.notices().empty());

  ASSERT_TRUE(runSql(db(), deltaInsert("d1", {neighbourJSON("192.0.2.10", "00:1b:63:0:0:a")})));
  ASSERT_TRUE(waitUntil([&] { return service.notices().size() == 1u; }));
  EXPECT_EQ(service.notices()[0].body, "192.0.2.10 \u00B7 00:1b:63:00:00:0a \u00B7 Apple, Inc.");
  // Without "actions" the service is offered none; without "body-markup" the text is as it is.
  EXPECT_TRUE(service.notices()[0].actions.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return notices->idle(); }));

  // A restart of the app: the remembered cursor, so no notice again.
  notices.reset();
  startNotices();
  ASSERT_TRUE(settled());
  EXPECT_EQ(notices->cursor(), 3);
  EXPECT_EQ(service.notices().size(), 1u);

  // Rows of other kinds move the cursor and tell nothing.
  ASSERT_TRUE(runSql(db(), otherInsert("scan", "scan.tcp")));
  ASSERT_TRUE(waitUntil([&] { return notices->cursor() == 4; }));
  ASSERT_TRUE(waitUntil([&] { return notices->idle(); }));
  EXPECT_EQ(service.notices().size(), 1u);

  // Six deltas in one commit (a history that gained many rows at once): one notice.
  std::string many = "BEGIN;";
  for (int i = 0; i < 6; ++i) {
    many += deltaInsert("m" + std::to_string(i),
                        {neighbourJSON("192.0.2." + std::to_string(20 + i),
                                       "00:1b:63:00:01:0" + std::to_string(i))});
  }
  ASSERT_TRUE(runSql(db(), many + "COMMIT;"));
  ASSERT_TRUE(waitUntil([&] { return service.notices().size() == 2u; }));
  EXPECT_EQ(notices->cursor(), 10);
  EXPECT_EQ(service.notices()[1].summary, "6 new devices on your network");
  EXPECT_TRUE(service.notices()[1].body.endsWith("and 3 more"))
      << service.notices()[1].body.toStdString();
}

TEST_F(NoticesGui, TheWatchFollowsTheFolderTheDatabaseAndItsLog) {
  const fs::path folder = fs::path(home.path().toStdString()) / "a" / "tessivard";
  const fs::path database = folder / "events.sqlite";
  const fs::path wal = database.string() + "-wal";
  int changes = 0;
  HistoryWatch watch(database, [&] { ++changes; });
  watch.start();
  // The folder is made and watched; there is no database yet.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(changes, 0);

  auto touch = [](const fs::path& p, const char* text) { writeText(p.string(), text); };
  touch(database, "db");
  ASSERT_TRUE(waitUntil([&] { return changes >= 1; })) << "a database that appears";
  int before = changes;
  touch(wal, "log");
  ASSERT_TRUE(waitUntil([&] { return changes > before; })) << "a log that appears";
  before = changes;
  touch(wal, "log, longer");
  ASSERT_TRUE(waitUntil([&] { return changes > before; })) << "a commit to the log";
  // The log removed (a daemon that closed) and made anew by the next start.
  fs::remove(wal);
  ASSERT_TRUE(waitUntil([&] { return !watch.watched().contains(QString::fromStdString(wal)); }));
  before = changes;
  touch(wal, "log again");
  ASSERT_TRUE(waitUntil([&] { return changes > before; })) << "a log made anew";
  // The whole folder removed and made again (by the daemon's next launch).
  fs::remove_all(folder);
  QTest::qWait(100);
  fs::create_directories(folder);
  before = changes;
  touch(database, "db again");
  ASSERT_TRUE(waitUntil([&] { return changes > before; })) << "a database in a folder made anew";
  EXPECT_TRUE(watch.watched().contains(QString::fromStdString(database)));
  // A file beside them changes nothing.
  QTest::qWait(100);
  before = changes;
  touch(folder / "pairing-code.json", "{}");
  touch(folder / "peers.json.tmp", "[]");
  fs::rename(folder / "peers.json.tmp", folder / "peers.json");
  QTest::qWait(200);
  EXPECT_EQ(changes, before);
}

DesktopNotice sample(NoticeUrgency urgency = NoticeUrgency::normal) {
  return {"New device on your network", "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 A & B", urgency,
          urgency == NoticeUrgency::critical};
}

// The balloon a QSystemTrayIcon shows for a message (a Qt widget of its own).
QWidget* balloon() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && QString::fromLatin1(w->metaObject()->className()) == "QBalloonTip") {
      return w;
    }
  }
  return nullptr;
}

TEST_F(NoticesGui, WithoutANotificationServiceTheTrayOrNothing) {
  EXPECT_EQ(noticeBody(sample(), true), "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 A &amp; B");
  EXPECT_EQ(noticeBody(sample(), false), "192.0.2.33 \u00B7 00:1b:63:84:45:e6 \u00B7 A & B");

  // No tray: nothing is shown, nothing is opened, the app goes on.
  int clicks = 0;
  {
    DesktopNotifier none(
        bus.address(), [] { return nullptr; }, [&] { ++clicks; });
    none.show(sample());
    QTest::qWait(300);
    EXPECT_TRUE(none.openNotices().empty());
  }
  {
    DesktopNotifier noBus(
        QStringLiteral("unix:path=/nonexistent/bus"), [] { return nullptr; }, [&] { ++clicks; });
    noBus.show(sample());
    QTest::qWait(100);
  }
  EXPECT_EQ(clicks, 0);

  const bool x11 = QGuiApplication::platformName() == QStringLiteral("xcb");
  if (!x11) GTEST_SKIP() << "the tray's message needs X11 with a tray host (the xvfb run)";
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  QSystemTrayIcon icon(companionIcon());
  icon.show();
  DesktopNotifier notifier(
      bus.address(), [&] { return &icon; }, [&] { ++clicks; });
  notifier.show(sample(NoticeUrgency::critical));
  ASSERT_TRUE(waitUntil([] { return balloon() != nullptr; })) << "the tray's message shows";
  saveScreen(QStringLiteral("notice-tray-balloon"));
  // A click on it opens what a click on a notice opens.
  QTest::mouseClick(balloon(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(waitUntil([&] { return clicks == 1; }));

  // A service that came up since is used for the next notice.
  FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.registered());
  notifier.show(sample());
  ASSERT_TRUE(waitUntil([&] { return service.notices().size() == 1u; }));
  ASSERT_TRUE(waitUntil([&] { return notifier.openNotices().size() == 1u; }));
  EXPECT_EQ(notifier.openNotices(), (std::set<uint>{service.notices()[0].id}));
  service.invoke(service.notices()[0].id);
  ASSERT_TRUE(waitUntil([&] { return clicks == 2; }));
  ASSERT_TRUE(waitUntil([&] { return notifier.openNotices().empty(); }));
}

}  // namespace
}  // namespace tessivar::app::test

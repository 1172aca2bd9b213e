/*
 * Supplies the GUI tests with a recording user interface, waits, file helpers and options for an
 * app that lives in a temporary home. Dialog callbacks are queued as zero timers, so a test must
 * run the event loop, for instance with waitUntil, before they arrive. Whole-screen pictures and
 * QR reading go through runTool, which reports a failed program as an empty optional.
 */
#include "tests/app/gui/gui_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include "tests/support/build_paths.h"

namespace tessivar::app::test {

void RecordingUi::alert(const QString& message, const QString& informative,
                        std::function<void()> dismissed) {
  alerts.push_back({message, informative});
  ++undelivered;
  QTimer::singleShot(0, &context_, [this, dismissed = std::move(dismissed)] {
    // Lowered before the callback, which may raise another alert: the count is then 1 for the new
    // one, not 2.
    --undelivered;
    if (dismissed) dismissed();
  });
}

void RecordingUi::choose(const QString& message, const QString&, const QStringList&,
                         std::function<void(int)> answered) {
  confirmations.push_back(message);
  // The answer is drawn when the question is raised, not when it is delivered. With answers {1,
  // 0}, three questions in a row get 1, 0 and -1 in the order they were asked.
  int a = -1;
  if (!answers.empty()) {
    a = answers.front();
    answers.pop_front();
  }
  ++undelivered;
  QTimer::singleShot(0, &context_, [this, answered = std::move(answered), a] {
    --undelivered;
    answered(a);
  });
}

std::vector<std::string> RecordingUi::alertTexts() const {
  std::vector<std::string> out;
  for (const auto& a : alerts) out.push_back((a.message + " / " + a.informative).toStdString());
  return out;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // A condition that already holds returns at once, without any event being processed. It is
  // tested again and again, so it should be cheap and change nothing.
  return QTest::qWaitFor(pred, static_cast<int>(timeout.count()));
}

bool daemonPortAnswers() {
  QString host = qEnvironmentVariable("TESSIVAR_APP_DAEMON_HOST");
  if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
  QTcpSocket socket;
  socket.connectToHost(host, 50051);
  const bool ok = socket.waitForConnected(200);
  socket.abort();
  return ok;
}

bool inPrivateNetwork() {
  return qEnvironmentVariableIsSet("TESSIVAR_APP_TEST_NETNS");
}

std::string readText(const std::string& path) {
  QFile f(QString::fromStdString(path));
  // A file that cannot be opened reads the same as an empty one; a test that must tell them apart
  // has to check that it exists.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

void writeText(const std::string& path, const std::string& text) {
  QFile f(QString::fromStdString(path));
  // Rewrites the file in place instead of renaming a new one over it, so a watch on the file stays
  // attached. Missing parent folders are not made.
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), text.size());
}

std::optional<std::string> runTool(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.start();
  // timeoutMs counts from the moment the program has started. After a timeout the QProcess
  // destructor kills the program, so it does not run on into later tests.
  if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) return std::nullopt;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return p.readAllStandardOutput().toStdString();
}

QString artefactDir() {
  QString dir = qEnvironmentVariable("TESSIVAR_APP_ARTEFACTS");
  if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("tessivar-app-artefacts"));
  QDir().mkpath(dir);
  return dir;
}

QString saveShot(QWidget* widget, const QString& name) {
  const QString path = QDir(artefactDir()).filePath(name + QStringLiteral(".png"));
  widget->grab().save(path);
  return path;
}

QString saveScreen(const QString& name) {
  // Only X11 has a root window for import to read; on other platforms the empty path says that no
  // picture was made.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
  const QString path = QDir(artefactDir()).filePath(name + QStringLiteral(".png"));
  // Gives queued paints their turn before another process reads the screen.
  QCoreApplication::processEvents();
  if (!runTool(QStringLiteral("/usr/bin/import"),
               {QStringLiteral("-window"), QStringLiteral("root"), path})) {
    return {};
  }
  return path;
}

std::optional<std::string> decodeQR(const QString& png) {
  auto out =
      runTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), png});
  // zbarimg exits with an error when it finds no code, so such an image gives no value, not an
  // empty text.
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return out;
}

CompanionOptions testOptions(const QTemporaryDir& home) {
  const std::filesystem::path root = home.path().toStdString();
  CompanionOptions o;
  o.folders = companionFolders(root / ".local/share", root / ".local/state");
  o.daemonCandidates = {tessivar::test::daemonBinary()};
  o.daemonBinaryName = std::filesystem::path(tessivar::test::daemonBinary()).filename().string();
  o.captureBinaryName = "tessivard-pcap-linux-amd64";
  o.autostartDir = root / ".config/autostart";
  o.executable = root / "bin/pellux-orvat-companion";
  o.initialPairingDelay = std::nullopt;
  const std::string opened = openedFoldersFile(home);
  // After -c and the script, sh takes the next arguments as $0 and $1, here the record file and
  // the folder. Passed this way and quoted in the script, a path with spaces stays whole. The
  // lambda holds its own copy of the file's path, as it outlives this function.
  o.folderOpenerCommand = [opened](const std::string& folder) {
    return std::vector<std::string>{"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> \"$0\"", opened,
                                    folder};
  };
  return o;
}

std::string openedFoldersFile(const QTemporaryDir& home) {
  return home.filePath(QStringLiteral("opened-folders")).toStdString();
}

}  // namespace tessivar::app::test

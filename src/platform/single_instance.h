// One player per user: a lock file in the user's runtime folder, plus a local
// socket named after it through which a second copy asks the first to raise
// its window.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace korvo {

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit CSingleInstance(const QString& name, QObject* parent = nullptr);
  ~CSingleInstance() override;

  // Takes the lock. Returns true when this is the first copy; then the
  // raise requests of later copies call `onRaise` on the GUI thread.
  // Returns false when another copy holds it, and when the lock cannot be
  // made at all (no usable runtime folder, no lock file): the rule cannot
  // be kept then, and the caller ends as a second copy would.
  bool Acquire(std::function<void()> onRaise);
  // Asks the first copy to restore or raise its window. True when the
  // request was delivered.
  bool AskFirstToRaise(int timeoutMs = 1000);

  // The folder of the lock file and the socket: $XDG_RUNTIME_DIR when it is
  // a directory, else /tmp/korvo-<uid> (created private to the user).
  // Empty when neither can be used.
  static QString RuntimeFolder();
  // "<folder>/<name>.lock", and the local socket "<folder>/<name>-<uid>".
  QString LockFilePath() const;
  QString ServerName() const;

 private:
  void OnNewConnection();
  bool Listen();

  QString name_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onRaise_;
};

}  // namespace korvo

// One player per user: a lock file in the user's runtime folder, plus a local
// socket named after it through which a second copy asks the first to raise
// its window, or to open a clip and raise its window.
//
// The requests are one line each: "raise\n", or "open " + the absolute path
// percent-encoded (so that any byte of a file name travels on one line) +
// "\n". The first copy answers '1' once it has taken a request; anything
// else (another line, a line too long, a relative path) is dropped and the
// connection closed unanswered. The socket lives in the user's private
// runtime folder and accepts only the user's own processes.
#pragma once

#include <QByteArray>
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
  // raise requests of later copies call `onRaise`, and their open requests
  // `onOpen` with the absolute path, on the GUI thread (an open request
  // without `onOpen` raises). Returns false when another copy holds it,
  // and when the lock cannot be made at all (no usable runtime folder, no
  // lock file): the rule cannot be kept then, and the caller ends as a
  // second copy would.
  bool Acquire(std::function<void()> onRaise, std::function<void(const QString& path)> onOpen = {});
  // Asks the first copy to restore or raise its window. True when the
  // request was delivered.
  bool AskFirstToRaise(int timeoutMs = 1000);
  // Hands `path` to the first copy, which opens it and comes to the front;
  // a relative path is taken from this process's current folder. True
  // when the request was delivered.
  bool AskFirstToOpen(const QString& path, int timeoutMs = 3000);

  // The request lines, for the protocol's tests.
  static QByteArray RaiseRequest();
  static QByteArray OpenRequest(const QString& absolutePath);
  // The longest request line taken, its line break included.
  static constexpr qint64 kMaxRequest = 16 * 1024;

  // The folder of the lock file and the socket: $XDG_RUNTIME_DIR when it is
  // a folder of this user that no one else may enter (mode 0700), else
  // /tmp/korvo-<uid> (created private to the user).
  // Empty when neither can be used.
  static QString RuntimeFolder();
  // "<folder>/<name>.lock", and the local socket "<folder>/<name>-<uid>".
  QString LockFilePath() const;
  QString ServerName() const;

 private:
  void OnNewConnection();
  // True when `line` was a request of ours; then it has been acted on.
  bool TakeRequest(const QByteArray& line);
  bool Listen();
  bool SendRequest(const QByteArray& line, int timeoutMs);

  QString name_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  // GUI thread: set once by Acquire.
  std::function<void()> onRaise_;
  std::function<void(const QString&)> onOpen_;
};

}  // namespace korvo

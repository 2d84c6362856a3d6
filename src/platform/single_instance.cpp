#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>

#include "platform/debug_log.h"
#include "platform/message_box.h"

namespace korvo {

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kAck = '1';
// A request longer than this without a line break is not ours.
constexpr qint64 kMaxRequest = 64;
// How often a second copy retries while the first has its lock but is not
// listening yet.
constexpr int kConnectRetryMs = 50;

bool IsPrivateFolderOfUser(const QByteArray& path) {
  struct stat st;
  if (lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

CSingleInstance::CSingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

CSingleInstance::~CSingleInstance() {
  if (server_) server_->close();
  // Closing the descriptor releases the lock. The file stays: unlinking it
  // would let a newcomer lock a fresh file while another still waits on
  // the old one.
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString CSingleInstance::RuntimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (!xdg.isEmpty() && stat(xdg.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return QString::fromLocal8Bit(xdg);
  }
  const QByteArray fallback = "/tmp/korvo-" + QByteArray::number(static_cast<qulonglong>(getuid()));
  if (mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) return {};
  // A folder someone else made could be used to steal or block the lock.
  if (!IsPrivateFolderOfUser(fallback)) return {};
  return QString::fromLocal8Bit(fallback);
}

QString CSingleInstance::LockFilePath() const {
  const QString folder = RuntimeFolder();
  return folder.isEmpty() ? QString() : folder + "/" + name_ + ".lock";
}

QString CSingleInstance::ServerName() const {
  const QString folder = RuntimeFolder();
  if (folder.isEmpty()) return {};
  return folder + "/" + name_ + "-" + QString::number(static_cast<qulonglong>(getuid()));
}

bool CSingleInstance::Acquire(std::function<void()> onRaise) {
  if (lockFd_ >= 0) return true;
  onRaise_ = std::move(onRaise);
  const QString lockPath = LockFilePath();
  if (lockPath.isEmpty()) {
    // Without a usable folder the rule cannot be kept: a copy that cannot
    // tell whether it is the first ends, as a second copy does.
    DebugOutput("single instance: no runtime folder");
    return false;
  }
  const QByteArray path = lockPath.toLocal8Bit();
  int fd;
  do {
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    DebugOutput("single instance: cannot open " + lockPath.toStdString());
    return false;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) DebugOutput("single instance: cannot lock " + lockPath.toStdString());
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  if (!Listen()) DebugOutput("single instance: cannot listen on " + ServerName().toStdString());
  return true;
}

bool CSingleInstance::Listen() {
  const QString name = ServerName();
  // We hold the lock, so whatever socket is there belongs to a copy that
  // has ended.
  QLocalServer::removeServer(name);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
  return server_->listen(name);
}

void CSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kMaxRequest);
      if (line != kRaiseRequest) {
        socket->abort();
        return;
      }
      // Acknowledge first: raising may take a while, the other copy waits.
      socket->write(&kAck, 1);
      socket->flush();
      socket->disconnectFromServer();
      if (onRaise_) onRaise_();
    });
  }
}

bool CSingleInstance::AskFirstToRaise(int timeoutMs) {
  const QString name = ServerName();
  if (name.isEmpty()) return false;
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(name);
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
    socket.abort();
    if (deadline.hasExpired()) return false;
    QThread::msleep(static_cast<unsigned long>(qMin<qint64>(kConnectRetryMs, deadline.remainingTime())));
  }
  const qint64 length = static_cast<qint64>(sizeof kRaiseRequest - 1);
  if (socket.write(kRaiseRequest, length) != length) return false;
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  }
  while (socket.bytesAvailable() < 1) {
    // The first copy closes right after its ack, so a failed wait may
    // still have read it.
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      if (socket.bytesAvailable() >= 1) break;
      return false;
    }
  }
  char ack = 0;
  return socket.read(&ack, 1) == 1 && ack == kAck;
}

}  // namespace korvo

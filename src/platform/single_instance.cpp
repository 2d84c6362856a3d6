#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>

#include "platform/debug_log.h"
#include "platform/message_box.h"

namespace korvo {

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kOpenPrefix[] = "open ";
constexpr char kAck = '1';
// A connection that has not sent a whole request by then is dropped.
constexpr int kRequestTimeoutMs = 5000;
// How often a second copy retries while the first has its lock but is not
// listening yet.
constexpr int kConnectRetryMs = 50;

bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool IsPrivateFolderOfUser(const QByteArray& path) {
  struct stat st;
  return lstat(path.constData(), &st) == 0 && IsPrivateFolder(st);
}

// The peer of a local connection runs as this user.
bool PeerIsThisUser(const QLocalSocket& socket) {
  ucred cred{};
  socklen_t size = sizeof cred;
  const int fd = static_cast<int>(socket.socketDescriptor());
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == getuid();
}

// What toPercentEncoding leaves as it is, and the escapes.
bool IsPercentEncodedText(const QByteArray& text) {
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '%';
    if (!plain) return false;
  }
  return true;
}

// The path of an open request, or empty when the line is not one.
QString PathOfOpenRequest(const QByteArray& line) {
  const QByteArray prefix(kOpenPrefix);
  if (!line.startsWith(prefix) || !line.endsWith('\n')) return {};
  const QByteArray encoded = line.mid(prefix.size(), line.size() - prefix.size() - 1);
  if (encoded.isEmpty() || !IsPercentEncodedText(encoded)) return {};
  const QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
  if (!bytes.startsWith('/') || bytes.contains('\0')) return {};
  return QFile::decodeName(bytes);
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
  // Only a folder no one else can enter: whoever could reach the socket
  // could make the player open files.
  if (!xdg.isEmpty() && stat(xdg.constData(), &st) == 0 && IsPrivateFolder(st)) {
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

QByteArray CSingleInstance::RaiseRequest() { return QByteArray(kRaiseRequest); }

QByteArray CSingleInstance::OpenRequest(const QString& absolutePath) {
  return QByteArray(kOpenPrefix) + QFile::encodeName(absolutePath).toPercentEncoding() + '\n';
}

bool CSingleInstance::Acquire(std::function<void()> onRaise, std::function<void(const QString& path)> onOpen) {
  if (lockFd_ >= 0) return true;
  onRaise_ = std::move(onRaise);
  onOpen_ = std::move(onOpen);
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
    if (!PeerIsThisUser(*socket)) {
      DebugOutput("single instance: a request from another user is ignored");
      socket->abort();
      continue;
    }
    // A peer that never finishes its line does not keep the connection.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kMaxRequest + 1);
      const bool whole = line.size() <= kMaxRequest && line.endsWith('\n');
      if (!whole || (line != kRaiseRequest && PathOfOpenRequest(line).isEmpty())) {
        socket->abort();
        return;
      }
      // Acknowledge first: opening and raising may take a while, the other
      // copy waits.
      socket->write(&kAck, 1);
      socket->flush();
      socket->disconnectFromServer();
      TakeRequest(line);
    });
  }
}

bool CSingleInstance::TakeRequest(const QByteArray& line) {
  if (line == kRaiseRequest) {
    if (onRaise_) onRaise_();
    return true;
  }
  const QString path = PathOfOpenRequest(line);
  if (path.isEmpty()) return false;
  if (onOpen_) {
    onOpen_(path);
  } else if (onRaise_) {
    onRaise_();
  }
  return true;
}

bool CSingleInstance::AskFirstToRaise(int timeoutMs) { return SendRequest(RaiseRequest(), timeoutMs); }

bool CSingleInstance::AskFirstToOpen(const QString& path, int timeoutMs) {
  // The first copy runs in another folder: the path must not depend on ours.
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QByteArray line = OpenRequest(absolute);
  if (line.size() > kMaxRequest) {
    DebugOutput("single instance: the path is too long to hand over: " + absolute.toStdString());
    return false;
  }
  return SendRequest(line, timeoutMs);
}

bool CSingleInstance::SendRequest(const QByteArray& line, int timeoutMs) {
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
  if (socket.write(line) != line.size()) return false;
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

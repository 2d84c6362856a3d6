// The icon generator: draws the application icon at every hicolor size the
// desktop asks for, each from the drawing itself (never scaled from another
// bitmap), into DIR/hicolor/<N>x<N>/apps/korvo-player.png.
//
//   korvo-icon-gen DIR
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "skins/skin_art.h"

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool WriteIcon(const QString& root, int size) {
  const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "korvo-icon-gen: cannot create %s\n", qPrintable(folder));
    return false;
  }
  const QImage icon = korvo::skins::PaintApplicationIcon(size);
  const QString path = folder + QStringLiteral("/korvo-player.png");
  if (icon.isNull() || !icon.save(path, "PNG")) {
    std::fprintf(stderr, "korvo-icon-gen: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvo-icon-gen DIR\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int size : kSizes)
    if (!WriteIcon(root, size)) return 1;
  return 0;
}

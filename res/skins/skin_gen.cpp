// The skin generator: paints every skin bitmap at 1x and 2x and writes them
// as PNG bytes into one C++ source, compiled into the player's resources.
//
//   korvo-skin-gen OUT.cpp
//   korvo-skin-gen --sheet OUT.png     every bitmap at 2x on one sheet, to look at
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <string>

#include "skins/skin_art.h"

namespace {

bool EncodePng(const QImage& image, QByteArray* out) {
  QBuffer buffer(out);
  if (!buffer.open(QIODevice::WriteOnly)) return false;
  return image.save(&buffer, "PNG");
}

void WriteBytes(std::FILE* f, const std::string& name, const QByteArray& bytes) {
  std::fprintf(f, "const unsigned char %s[] = {", name.c_str());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) std::fprintf(f, "\n ");
    std::fprintf(f, " %u,", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  std::fprintf(f, "\n};\n");
}

}  // namespace

// All bitmaps side by side at 2x on a mid-grey sheet, in id order.
int WriteSheet(const char* path) {
  const auto& all = korvo::skins::AllSkinArt();
  const int columns = 12, cell = 120;
  const int rows = (static_cast<int>(all.size()) + columns - 1) / columns;
  QImage sheet(columns * cell, rows * cell, QImage::Format_RGB32);
  sheet.fill(0x808080);
  QPainter p(&sheet);
  for (size_t i = 0; i < all.size(); ++i) {
    const QImage image = korvo::skins::PaintSkinArt(all[i].id, 2);
    const int x = static_cast<int>(i % columns) * cell, y = static_cast<int>(i / columns) * cell;
    p.drawImage(x + (cell - image.width()) / 2, y + (cell - image.height()) / 2, image);
  }
  p.end();
  if (!sheet.save(path, "PNG")) {
    std::fprintf(stderr, "korvo-skin-gen: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sheet") return WriteSheet(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvo-skin-gen OUT.cpp\n");
    return 2;
  }
  const std::string outPath = argv[1];
  const std::string tmpPath = outPath + ".tmp";
  std::FILE* f = std::fopen(tmpPath.c_str(), "w");
  if (f == nullptr) {
    std::perror(tmpPath.c_str());
    return 1;
  }
  std::fprintf(f, "// Made by korvo-skin-gen from res/skins/skin_art.cpp; do not edit.\n");
  std::fprintf(f, "#include \"skin_images.h\"\n\nnamespace korvo {\nnamespace {\n\n");
  const auto& all = korvo::skins::AllSkinArt();
  for (const auto& art : all) {
    for (int scale = 1; scale <= 2; ++scale) {
      QByteArray png;
      const QImage image = korvo::skins::PaintSkinArt(art.id, scale);
      if (image.isNull() || !EncodePng(image, &png)) {
        std::fprintf(stderr, "korvo-skin-gen: cannot paint bitmap %d at %dx\n", art.id, scale);
        std::fclose(f);
        std::remove(tmpPath.c_str());
        return 1;
      }
      WriteBytes(f, "kPng" + std::to_string(art.id) + "x" + std::to_string(scale), png);
    }
  }
  std::fprintf(f, "\nconst SkinImage kImages[] = {\n");
  for (const auto& art : all) {
    std::fprintf(f, "    {%d, %d, %d, kPng%dx1, sizeof kPng%dx1, kPng%dx2, sizeof kPng%dx2},\n", art.id, art.width,
                 art.height, art.id, art.id, art.id, art.id);
  }
  std::fprintf(f, "};\n\n}  // namespace\n\n");
  std::fprintf(f,
               "const SkinImage* FindSkinImage(int id) {\n"
               "  for (const SkinImage& image : kImages)\n"
               "    if (image.id == id) return &image;\n"
               "  return nullptr;\n"
               "}\n\n"
               "int SkinImageCount() { return static_cast<int>(sizeof kImages / sizeof kImages[0]); }\n"
               "const SkinImage& SkinImageAt(int index) { return kImages[index]; }\n\n"
               "}  // namespace korvo\n");
  if (std::fclose(f) != 0 || std::rename(tmpPath.c_str(), outPath.c_str()) != 0) {
    std::perror(outPath.c_str());
    std::remove(tmpPath.c_str());
    return 1;
  }
  return 0;
}

#include "documents/qr_writer.h"

#include <dlfcn.h>
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace xc {
namespace {

// --- libqrencode and libpng, loaded when first needed ----------------------------------

// The two libraries are loaded (for good) when a symbol is first drawn, not
// linked, so that a program of the library that draws none does not load
// them at its start. Only their headers are used here.
constexpr const char* kQrencodeLibrary = "libqrencode.so.4";
constexpr const char* kPngLibrary = "libpng16.so.16";

struct ImageApi {
  decltype(&::QRinput_new2) inputNew = nullptr;
  decltype(&::QRinput_appendECIheader) appendEci = nullptr;
  decltype(&::QRinput_append) append = nullptr;
  decltype(&::QRinput_free) inputFree = nullptr;
  decltype(&::QRcode_encodeInput) encodeInput = nullptr;
  decltype(&::QRcode_free) codeFree = nullptr;
  decltype(&::png_image_write_to_memory) pngWrite = nullptr;
  decltype(&::png_image_free) pngFree = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& out) {
  out = library != nullptr ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
  return out != nullptr;
}

// imageApi gives the libraries' functions, or null when either cannot be
// loaded (no symbol is then drawn). Thread-safe.
const ImageApi* imageApi() {
  static std::once_flag once;
  static ImageApi api;
  static bool loaded = false;
  std::call_once(once, [] {
    void* qr = ::dlopen(kQrencodeLibrary, RTLD_NOW | RTLD_LOCAL);
    void* png = ::dlopen(kPngLibrary, RTLD_NOW | RTLD_LOCAL);
    ImageApi found;
    loaded = resolve(qr, "QRinput_new2", found.inputNew) &&
             resolve(qr, "QRinput_appendECIheader", found.appendEci) &&
             resolve(qr, "QRinput_append", found.append) && resolve(qr, "QRinput_free", found.inputFree) &&
             resolve(qr, "QRcode_encodeInput", found.encodeInput) && resolve(qr, "QRcode_free", found.codeFree) &&
             resolve(png, "png_image_write_to_memory", found.pngWrite) &&
             resolve(png, "png_image_free", found.pngFree);
    if (loaded) api = found;
  });
  return loaded ? &api : nullptr;
}

// --- The symbol ---------------------------------------------------------------------

struct QrcodeFree {
  void operator()(QRcode* code) const { imageApi()->codeFree(code); }
};

// Raster is the drawn symbol: `side` pixels square, quiet zone included, one
// byte a pixel (1 dark, 0 light), top row first.
struct Raster {
  int side = 0;
  std::vector<uint8_t> dark;
  bool isDark(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] != 0; }
};

struct QrinputFree {
  void operator()(QRinput* input) const { imageApi()->inputFree(input); }
};

constexpr unsigned int kEciLatin1 = 3;  // ECI designator of ISO-8859-1

// encode makes the symbol of the text's bytes in 8-bit mode, or null. A text
// with bytes above 127 is preceded by the ECI designator of ISO-8859-1, so
// that readers do not guess another character set for it.
std::unique_ptr<QRcode, QrcodeFree> encode(std::string_view text) {
  const ImageApi* api = imageApi();
  if (api == nullptr) return nullptr;
  std::unique_ptr<QRinput, QrinputFree> input(api->inputNew(0, QR_ECLEVEL_M));
  if (!input) return nullptr;
  const bool latin1 = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
  if (latin1 && api->appendEci(input.get(), kEciLatin1) != 0) return nullptr;
  if (api->append(input.get(), QR_MODE_8, static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data())) != 0)
    return nullptr;
  return std::unique_ptr<QRcode, QrcodeFree>(api->encodeInput(input.get()));
}

// drawSymbol encodes the text and draws it `scale` pixels a module; an empty
// raster when libqrencode makes no symbol of it.
Raster drawSymbol(std::string_view text, int scale) {
  if (text.empty()) return {};
  auto code = encode(text);
  if (!code) return {};
  const int modules = code->width;
  Raster r;
  r.side = (modules + 2 * kQrQuietZone) * scale;
  r.dark.assign(static_cast<size_t>(r.side) * static_cast<size_t>(r.side), 0);
  for (int my = 0; my < modules; ++my) {
    for (int mx = 0; mx < modules; ++mx) {
      // Bit 0 of each module's byte tells whether it is dark.
      if ((code->data[my * modules + mx] & 1) == 0) continue;
      const int x0 = (mx + kQrQuietZone) * scale;
      const int y0 = (my + kQrQuietZone) * scale;
      for (int y = y0; y < y0 + scale; ++y)
        for (int x = x0; x < x0 + scale; ++x) r.dark[static_cast<size_t>(y) * static_cast<size_t>(r.side) + static_cast<size_t>(x)] = 1;
    }
  }
  return r;
}

// --- BMP ------------------------------------------------------------------------------

void putU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void putU32(std::string& out, uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

// bmpFile writes a one-bit BMP (BITMAPINFOHEADER, two-colour palette, rows
// bottom-up, each padded to four bytes). Bit 1 is light, bit 0 dark.
std::string bmpFile(const Raster& r) {
  constexpr uint32_t kFileHeader = 14, kInfoHeader = 40, kPalette = 2 * 4;
  constexpr uint32_t kPixelsPerMetre = 3780;  // 96 pixels an inch
  const uint32_t side = static_cast<uint32_t>(r.side);
  const uint32_t stride = (side + 31) / 32 * 4;
  const uint32_t pixelBytes = stride * side;
  const uint32_t offset = kFileHeader + kInfoHeader + kPalette;

  std::string out;
  out.reserve(offset + pixelBytes);
  out.append("BM");
  putU32(out, offset + pixelBytes);  // file size
  putU32(out, 0);                    // reserved
  putU32(out, offset);               // where the pixels begin
  putU32(out, kInfoHeader);
  putU32(out, side);  // width
  putU32(out, side);  // height, positive: bottom row first
  putU16(out, 1);     // planes
  putU16(out, 1);     // bits a pixel
  putU32(out, 0);     // no compression
  putU32(out, pixelBytes);
  putU32(out, kPixelsPerMetre);
  putU32(out, kPixelsPerMetre);
  putU32(out, 2);  // colours in the palette
  putU32(out, 2);  // all of them needed
  putU32(out, 0x00000000);  // index 0: black
  putU32(out, 0x00FFFFFF);  // index 1: white

  std::string row(stride, '\0');
  for (int y = r.side - 1; y >= 0; --y) {
    row.assign(stride, '\0');
    for (int x = 0; x < r.side; ++x)
      if (!r.isDark(x, y)) row[static_cast<size_t>(x / 8)] = static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
    out.append(row);
  }
  return out;
}

// --- PNG ------------------------------------------------------------------------------

// PngImage frees what libpng's simplified writer holds, on every path.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { imageApi()->pngFree(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

// pngFile writes an eight-bit grey PNG through libpng's simplified writer;
// an empty text when libpng fails.
std::string pngFile(const Raster& r) {
  std::vector<uint8_t> grey(r.dark.size());
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = r.dark[i] != 0 ? 0 : 255;

  const ImageApi* api = imageApi();
  if (api == nullptr) return {};
  PngImage png;
  png.image.width = static_cast<png_uint_32>(r.side);
  png.image.height = static_cast<png_uint_32>(r.side);
  png.image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (api->pngWrite(&png.image, nullptr, &size, 0, grey.data(), 0, nullptr) == 0 || size == 0)
    return {};
  std::string out(size, '\0');
  if (api->pngWrite(&png.image, out.data(), &size, 0, grey.data(), 0, nullptr) == 0) return {};
  out.resize(size);
  return out;
}

// The image types the writer makes, with the name ending of their files.
struct ImageFormat {
  QrImageType type;
  std::string_view extension;
  std::string (*encode)(const Raster&);
};
constexpr ImageFormat kFormats[] = {
    {QrImageType::Bitmap, ".bmp", bmpFile},
    {QrImageType::Png, ".png", pngFile},
};

const ImageFormat* formatOf(int type) {
  for (const auto& f : kFormats)
    if (static_cast<int>(f.type) == type) return &f;
  return nullptr;
}

}  // namespace

std::string qrImageBytes(std::string_view text, int size, int type) {
  const ImageFormat* format = formatOf(type);
  if (format == nullptr || size < kQrMinSize || size > kQrMaxSize) return {};
  Raster raster = drawSymbol(text, size);
  if (raster.side == 0) return {};
  return format->encode(raster);
}

std::string QrImageWriter::makeImage(std::string_view text, const std::string& target, int size, int type) {
  const ImageFormat* format = formatOf(type);
  if (format == nullptr) return {};
  std::string path = target;
  if (path.empty()) {
    if (!folder_.ok()) return {};
    path = folder_.path() + "/qr" + std::to_string(++written_) + std::string(format->extension);
  }
  std::string bytes = qrImageBytes(text, size, type);
  if (bytes.empty() || !platform::writeFileAtomic(path, bytes)) return {};
  std::error_code ec;
  std::string full = std::filesystem::absolute(path, ec).string();
  return ec ? path : full;
}

}  // namespace xc

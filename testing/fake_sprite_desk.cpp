/*
 * Keeps sprite groups in memory and answers the HTTP endpoints that list, save, import, export and
 * publish them. Requests pass from Routes through Guarded to a handler, which reads or changes
 * maps guarded by mu_. A group holds a source document and perhaps a draft that hides it; Save
 * needs the revision of the draft it replaces, and Publish needs a token from Preview whose
 * revision still matches. ProblemOf checks documents sent by clients before they are rendered, as
 * the rendering helpers trust their sizes. PNG and ZIP data is written and read here without
 * compression.
 */
#include "testing/fake_sprite_desk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <regex>
#include <utility>

#include "app/core/base64.h"
#include "app/core/text_util.h"
#include "content/media/sprite_endpoints.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

constexpr const char* kSchema = "morvi.sprite-group.v1";
constexpr int64_t kMaxSide = 4096;
constexpr int64_t kMaxFrames = 1024;
// Frame indices are single bytes and 0 means "no colour", which leaves 1 to 255 for palette
// entries.
constexpr int64_t kMaxPalette = 255;
constexpr int64_t kMaxPixels = 8388608;
constexpr const char* kReloadNote = "Players see the new artwork after their next cache update.";

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

// ---- Checksums, PNG and ZIP -------------------------------------------------

constexpr std::array<uint32_t, 256> kCrcTable = [] {
  // The reflected CRC-32 that PNG and ZIP both use. Entry n is the byte n after eight shift steps,
  // so entry 0 is 0 and entry 1 is 0x77073096.
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}();

// Starts from all ones and inverts at the end, as the standard CRC-32 does. Over the four bytes
// "IEND" it gives 0xAE426082, the value that ends an ordinary PNG.
uint32_t Crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFU;
  for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// The checksum that closes a zlib stream. Both sums are reduced at each byte, so neither can
// overflow. For "a" (97), a and b both become 98 and the result is 0x00620062.
uint32_t Adler32(std::string_view bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// PNG fields and the Adler-32 trailer are big-endian, while ZIP fields and the lengths of stored
// deflate blocks are little-endian. Choose the helper by format.
void Be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
void Le16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
// Does no bounds check: the caller makes sure that at + 4 lies within s.
uint32_t ReadBe32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Walks from the last byte to the first, so that the lowest address ends up least significant: 50
// 4B 03 04 reads as 0x04034b50. The caller checks the bounds, and bytes may be at most 4.
uint32_t ReadLe(std::string_view s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The length counts only the data, but the checksum covers type and data together, which is why
// both are first joined in body. type must have four characters.
void Chunk(std::string& out, const char* type, std::string_view data) {
  Be32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  Be32(out, Crc32(body));
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// ---- Project documents --------------------------------------------------------

bool IsKey(const std::string& key) {
  // Two numbers of up to seven digits without leading zeros follow the first digit: 5_12_0 passes,
  // 5_012_0 does not. List splits keys at the underscores and converts the parts, so it depends on
  // this shape.
  static const std::regex pattern("^[45]_(0|[1-9][0-9]{0,6})_(0|[1-9][0-9]{0,6})$");
  return std::regex_match(key, pattern);
}

// A missing key, a string or a float such as 2.0 all give the fallback. Callers pick a fallback
// that their own range check refuses, or one that is a sensible default. j must be an object.
int64_t IntOr(const json& j, const char* key, int64_t fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// What is wrong with a project document, or "".
std::string ProblemOf(const json& doc) {
  if (!doc.is_object()) return "The project is not a JSON object.";
  if (doc.value("schema", "") != kSchema)
    return "The project's schema is not " + std::string(kSchema) + ".";
  if (!IsKey(doc.value("key", ""))) return "Invalid project key.";
  // The fallback 0 makes a missing or non-integer size fail the range check below.
  const int64_t cw = IntOr(doc, "maxWidth", 0), ch = IntOr(doc, "maxHeight", 0);
  if (cw < 1 || cw > kMaxSide || ch < 1 || ch > kMaxSide) return "Invalid canvas size.";
  // The conditional mixes an element with a temporary, so it yields a copy, which the reference
  // keeps alive to the end of the function.
  const json& palette = doc.contains("palette") ? doc["palette"] : json();
  if (!palette.is_array() || static_cast<int64_t>(palette.size()) > kMaxPalette)
    return "The palette must be a list of at most 255 colours.";
  static const std::regex colour("^#[0-9A-Fa-f]{6}$");
  for (const auto& c : palette)
    if (!c.is_string() || !std::regex_match(c.get<std::string>(), colour))
      return "A palette colour is not #RRGGBB.";
  const json& frames = doc.contains("frames") ? doc["frames"] : json();
  if (!frames.is_array() || frames.empty() || static_cast<int64_t>(frames.size()) > kMaxFrames)
    return "A project has 1 to 1024 frames.";
  int64_t pixels = 0;
  for (const auto& f : frames) {
    if (!f.is_object()) return "A frame is not an object.";
    // The fallback -1 turns a missing field into a refusal, while 0 is accepted for offsets and
    // sizes alike.
    const int64_t x = IntOr(f, "xOffset", -1), y = IntOr(f, "yOffset", -1);
    const int64_t w = IntOr(f, "width", -1), h = IntOr(f, "height", -1);
    if (x < 0 || y < 0 || w < 0 || h < 0 || w > kMaxSide || h > kMaxSide || x + w > cw ||
        y + h > ch)
      return "A frame does not fit inside the canvas.";
    // Both sides are at most 4096 here, so one product is at most 16777216 and the sum over 1024
    // frames stays far within 64 bits.
    pixels += w * h;
    // One decoded byte per pixel: a 16 by 8 frame needs exactly 128. FramePixels and SheetPng size
    // their copies by this and do not check again.
    auto indices = f.contains("indices") && f["indices"].is_string()
                       ? DecodeBase64(f["indices"].get<std::string>())
                       : std::nullopt;
    if (!indices || static_cast<int64_t>(indices->size()) != w * h)
      return "A frame's indices do not match its size.";
    // Alpha is optional, and a null counts as absent, which is how BlankFrame writes it.
    if (f.contains("alpha") && !f["alpha"].is_null()) {
      auto alpha =
          f["alpha"].is_string() ? DecodeBase64(f["alpha"].get<std::string>()) : std::nullopt;
      if (!alpha || static_cast<int64_t>(alpha->size()) != w * h)
        return "A frame's alpha does not match its size.";
    }
  }
  if (pixels > kMaxPixels) return "Group exceeds 8 million pixels.";
  return "";
}

// Palette entries are numbered from 1, so index 2 reads palette[1]; "#C0392B" gives 192, 57, 43.
// Index 0 and indices past the end of the palette give black instead of reading out of range.
std::array<unsigned char, 3> Colour(const json& palette, unsigned index) {
  if (index == 0 || index > palette.size()) return {0, 0, 0};
  const std::string hex = palette[index - 1].get<std::string>();
  std::array<unsigned char, 3> rgb{};
  for (int i = 0; i < 3; ++i)
    rgb[static_cast<size_t>(i)] = static_cast<unsigned char>(
        std::stoi(hex.substr(1 + 2 * static_cast<size_t>(i), 2), nullptr, 16));
  return rgb;
}

// The frame's own pixels as RGBA (of a valid document).
RgbaImage FramePixels(const json& doc, size_t n) {
  const json& f = doc["frames"][n];
  RgbaImage img;
  img.width = static_cast<int>(IntOr(f, "width", 0));
  img.height = static_cast<int>(IntOr(f, "height", 0));
  const std::string indices = DecodeBase64(f["indices"].get<std::string>()).value_or("");
  std::string alpha;
  if (f.contains("alpha") && f["alpha"].is_string())
    alpha = DecodeBase64(f["alpha"].get<std::string>()).value_or("");
  img.rgba.resize(indices.size() * 4);
  for (size_t i = 0; i < indices.size(); ++i) {
    auto index = static_cast<unsigned char>(indices[i]);
    auto rgb = Colour(doc["palette"], index);
    img.rgba[i * 4] = static_cast<char>(rgb[0]);
    img.rgba[i * 4 + 1] = static_cast<char>(rgb[1]);
    img.rgba[i * 4 + 2] = static_cast<char>(rgb[2]);
    // Without an alpha plane, index 0 is fully transparent and other indices are opaque. With one,
    // its bytes decide alone, even for index 0.
    img.rgba[i * 4 + 3] = static_cast<char>(alpha.empty() ? (index == 0 ? 0 : 255)
                                                          : static_cast<unsigned char>(alpha[i]));
  }
  return img;
}

std::string FramePng(const json& doc, size_t n) {
  RgbaImage img = FramePixels(doc, n);
  return EncodeRgbaPng(img.width, img.height, img.rgba);
}

// Every frame at its offset on a canvas of its own, side by side.
std::string SheetPng(const json& doc) {
  const int64_t cw = IntOr(doc, "maxWidth", 1), ch = IntOr(doc, "maxHeight", 1);
  const size_t count = doc["frames"].size();
  const int64_t width = cw * static_cast<int64_t>(count);
  // Starts fully transparent, so the parts of a canvas that its frame does not cover stay
  // see-through.
  std::string rgba(static_cast<size_t>(width * ch * 4), '\0');
  for (size_t n = 0; n < count; ++n) {
    const json& f = doc["frames"][n];
    RgbaImage img = FramePixels(doc, n);
    // With a canvas 16 wide, frame 2 at xOffset 3 starts at column 35. ProblemOf has made sure
    // that a frame fits its canvas, so it cannot run into its neighbour or past the row.
    const int64_t left = cw * static_cast<int64_t>(n) + IntOr(f, "xOffset", 0);
    const int64_t top = IntOr(f, "yOffset", 0);
    for (int y = 0; y < img.height; ++y)
      std::copy_n(img.rgba.begin() + static_cast<ptrdiff_t>(y) * img.width * 4, img.width * 4,
                  rgba.begin() + ((top + y) * width + left) * 4);
  }
  return EncodeRgbaPng(static_cast<int>(width), static_cast<int>(ch), rgba);
}

// All indices are 0 and alpha is null, so FramePixels renders this frame fully transparent.
// QuantisedFrame starts from it and replaces what differs.
json BlankFrame(int64_t w, int64_t h) {
  return {
      {"xOffset", 0},    {"yOffset", 0},
      {"width", w},      {"height", h},
      {"flags", 0},      {"indices", EncodeBase64(std::string(static_cast<size_t>(w * h), '\0'))},
      {"alpha", nullptr}};
}

// The frame of an image quantised to the palette: each colour met first
// is added while there is room, later ones take the nearest entry.
json QuantisedFrame(json& palette, const RgbaImage& img, int64_t* approximated) {
  // Index 0 is the starting value, so pixels skipped below as transparent need no further work and
  // use no palette entry.
  std::string indices(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), '\0');
  std::string alpha(indices.size(), '\0');
  bool partial = false;
  for (size_t i = 0; i < indices.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(img.rgba.data() + i * 4);
    alpha[i] = static_cast<char>(p[3]);
    // Only values from 1 to 254 need an alpha plane; 0 and 255 already follow from the index when
    // the frame is rendered.
    if (p[3] != 0 && p[3] != 255) partial = true;
    if (p[3] == 0) continue;
    char hex[8];
    (void)std::snprintf(hex, sizeof hex, "#%02X%02X%02X", p[0], p[1], p[2]);
    // 0 means "not found", since matches are stored as position plus one. The comparison ignores
    // case because ProblemOf accepts both #c0392b and #C0392B.
    size_t found = 0;
    for (size_t k = 0; k < palette.size(); ++k)
      if (AsciiLower(palette[k].get<std::string>()) == AsciiLower(hex)) found = k + 1;
    // The palette belongs to the caller and grows here, so images quantised later in the same
    // import can reuse these colours. The limit keeps found within one byte.
    if (found == 0 && static_cast<int64_t>(palette.size()) < kMaxPalette) {
      palette.push_back(hex);
      found = palette.size();
    }
    if (found == 0) {
      // Takes the smallest squared RGB distance: for (250, 0, 0), #FF0000 scores 25. The strict
      // comparison lets the first of equally near entries win.
      int64_t best = -1;
      for (size_t k = 0; k < palette.size(); ++k) {
        auto c = Colour(palette, static_cast<unsigned>(k + 1));
        int64_t d = 0;
        for (int j = 0; j < 3; ++j)
          d += (int64_t{c[static_cast<size_t>(j)]} - p[j]) *
               (int64_t{c[static_cast<size_t>(j)]} - p[j]);
        if (best < 0 || d < best) best = d, found = k + 1;
      }
      // Counts pixels, not distinct colours: one missing colour used by 40 pixels adds 40.
      ++*approximated;
    }
    indices[i] = static_cast<char>(found);
  }
  json frame = BlankFrame(img.width, img.height);
  frame["indices"] = EncodeBase64(indices);
  if (partial) {
    frame["alpha"] = EncodeBase64(alpha);
    frame["flags"] = 2;
  }
  return frame;
}

// A ZIP of stored entries, and the one entry of that name in such a ZIP.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // out receives local headers and data while central collects the directory, which must follow
  // the last entry and repeats the same fields.
  std::string out, central;
  for (const auto& [name, data] : entries) {
    const auto offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc32(data);
    // Both kinds of header share the fields from version to extra length, so one lambda writes
    // both. The directory form adds a second version and, before the name, comment length, disk,
    // attributes and the offset of the local header.
    auto header = [&](std::string& to, bool is_central) {
      Le32(to, is_central ? 0x02014b50 : 0x04034b50);
      if (is_central) Le16(to, 20);
      Le16(to, 20);
      Le16(to, 0);
      // Method 0, stored: this is why both size fields below hold the same value and why ZipEntry
      // can return the bytes as they are.
      Le16(to, 0);
      Le32(to, 0);
      Le32(to, crc);
      Le32(to, static_cast<uint32_t>(data.size()));
      Le32(to, static_cast<uint32_t>(data.size()));
      Le16(to, static_cast<uint32_t>(name.size()));
      Le16(to, 0);
      if (is_central) {
        Le16(to, 0);
        Le16(to, 0);
        Le16(to, 0);
        Le32(to, 0);
        Le32(to, offset);
      }
      to += name;
    };
    header(out, false);
    out += data;
    header(central, true);
  }
  const auto central_at = static_cast<uint32_t>(out.size());
  out += central;
  Le32(out, 0x06054b50);
  // Two 16-bit disk numbers in one write, both 0 for an archive in a single piece.
  Le32(out, 0);
  Le16(out, static_cast<uint32_t>(entries.size()));
  Le16(out, static_cast<uint32_t>(entries.size()));
  Le32(out, static_cast<uint32_t>(central.size()));
  Le32(out, central_at);
  Le16(out, 0);
  return out;
}

std::optional<std::string> ZipEntry(std::string_view zip, std::string_view wanted) {
  size_t at = 0;
  // A local header has 30 fixed bytes. The walk ends at the central directory, whose signature
  // differs, so the directory itself is not read.
  while (at + 30 <= zip.size() && ReadLe(zip, at, 4) == 0x04034b50) {
    const uint32_t method = ReadLe(zip, at + 8, 2);
    const uint32_t size = ReadLe(zip, at + 18, 4);
    const uint32_t name_len = ReadLe(zip, at + 26, 2), extra = ReadLe(zip, at + 28, 2);
    const size_t data_at = at + 30 + name_len + extra;
    // A size that runs past the end of the archive ends the search, before anything is cut out or
    // skipped.
    if (data_at + size > zip.size()) return std::nullopt;
    // A compressed entry of the wanted name does not count as a match, and the search moves on to
    // the next header.
    if (zip.substr(at + 30, name_len) == wanted && method == 0)
      return std::string(zip.substr(data_at, size));
    at = data_at + size;
  }
  return std::nullopt;
}

constexpr std::string_view kBinaryMagic = "MVSG1\n";

// A form-encoded query value as it was before encoding.
std::string FormDecoded(const std::string& value) {
  // "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it is kept as it
  // stands, so "50%" comes back unchanged and std::stoi only sees valid hex.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out.push_back(' ');
    } else if (value[i] == '%' && i + 2 < value.size() &&
               std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

}  // namespace

// Writes an 8-bit RGBA PNG whose zlib stream holds stored blocks only, the form DecodeRgbaPng
// reads back. rgba must hold width * height * 4 bytes, row by row. A 16 by 16 image gives 1040 raw
// bytes: 16 rows of one filter byte and 64 pixel bytes.
std::string EncodeRgbaPng(int width, int height, const std::string& rgba) {
  std::string raw;
  raw.reserve(rgba.size() + static_cast<size_t>(height));
  const auto row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // PNG wants a filter type before each row; 0 means the row is not filtered.
    raw.push_back('\0');
    raw.append(rgba, static_cast<size_t>(y) * row, row);
  }
  std::string z = "\x78\x01";
  size_t at = 0;
  // A stored block carries a 16-bit length, so 65536 bytes become one block of 65535 and one of 1.
  // The do-while writes a final block even when there is no data, as deflate needs one.
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? '\x01' : '\x00');
    Le16(z, static_cast<uint32_t>(n));
    // The format repeats the length with its bits inverted, as a check for readers.
    Le16(z, static_cast<uint32_t>(~n & 0xFFFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  Be32(z, Adler32(raw));
  std::string png(kPngSignature);
  std::string ihdr;
  Be32(ihdr, static_cast<uint32_t>(width));
  Be32(ihdr, static_cast<uint32_t>(height));
  // Bit depth 8, colour type 6 (RGBA), then default compression and filter methods and no
  // interlacing. The explicit length keeps the zero bytes, at which a plain literal would end.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

// Reads the subset that EncodeRgbaPng writes: 8-bit RGBA, stored blocks, unfiltered rows. An
// ordinary compressed PNG gives nullopt, as does a side over 4096, so images for tests should come
// from that encoder.
std::optional<RgbaImage> DecodeRgbaPng(const std::string& png) {
  std::string_view s = png;
  if (!s.starts_with(kPngSignature)) return std::nullopt;
  RgbaImage img;
  std::string z;
  size_t at = kPngSignature.size();
  while (at + 12 <= s.size()) {
    const uint32_t len = ReadBe32(s, at);
    if (at + 12 + len > s.size()) return std::nullopt;
    std::string_view type = s.substr(at + 4, 4), data = s.substr(at + 8, len);
    if (type == "IHDR") {
      if (len != 13 || data.substr(8, 5) != std::string_view("\x08\x06\x00\x00\x00", 5))
        return std::nullopt;
      img.width = static_cast<int>(ReadBe32(data, 0));
      img.height = static_cast<int>(ReadBe32(data, 4));
    } else if (type == "IDAT") {
      // A PNG may split its zlib stream over several IDAT chunks, so they are joined before any
      // block is read.
      z += data;
    }
    at += 12 + len;
  }
  if (img.width <= 0 || img.height <= 0 || img.width > kMaxSide || img.height > kMaxSide ||
      z.size() < 6)
    return std::nullopt;
  std::string raw;
  // Skips the two bytes of the zlib header. Together with the four-byte checksum at the end they
  // explain the minimum of 6 above.
  size_t p = 2;
  for (bool last = false; !last;) {
    // Five bytes of header come before the data of a stored block: flags, length and inverted
    // length. As stored data ends on a whole byte, the next flags are again in the low bits of a
    // byte.
    if (p + 5 > z.size() || (z[p] & 0x06) != 0) return std::nullopt;  // stored blocks only
    last = (z[p] & 1) != 0;
    const uint32_t n = ReadLe(z, p + 1, 2);
    if (p + 5 + n > z.size()) return std::nullopt;
    raw.append(z, p + 5, n);
    p += 5 + n;
  }
  const auto row = static_cast<size_t>(img.width) * 4;
  // Ensures one filter byte plus a full row for each line, so the loop below can index raw freely.
  if (raw.size() != (row + 1) * static_cast<size_t>(img.height)) return std::nullopt;
  for (int y = 0; y < img.height; ++y) {
    const size_t start = static_cast<size_t>(y) * (row + 1);
    if (raw[start] != '\0') return std::nullopt;
    img.rgba.append(raw, start + 1, row);
  }
  return img;
}

// These sprites are what MediaSprite serves. Publish writes to published_ instead, so a
// publication does not change them.
FakeSpriteDesk::FakeSpriteDesk(Authorize authorize) : authorize_(std::move(authorize)) {
  for (const char* name : {"compass", "mapback", "logo"}) {
    std::string rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba += std::string("\x30\x60\x90\xff", 4);
    sprites_[name] = EncodeRgbaPng(16, 16, rgba);
  }
}

// The handlers keep a pointer to this object, so it must outlive the routes. The two tables differ
// in the flag given to Guarded: actions need a JSON object as body, reads do not.
std::vector<FakeRoute> FakeSpriteDesk::Routes() {
  using M = FakeSpriteDesk;
  std::vector<FakeRoute> routes;
  const std::pair<const api::Endpoint&, Reply (M::*)(const RecordedRequest&)> reads[] = {
      {ep::kMediaSpritePng, &M::MediaSprite},
      {ep::kSpriteGroups, &M::List},
      {ep::kSpriteGroup, &M::Detail},
      {ep::kSpriteGroupFramePng, &M::FramePng},
      {ep::kSpriteGroupLiveTargets, &M::LiveTargets},
  };
  for (const auto& [endpoint, method] : reads)
    routes.push_back(LauncherRoute(endpoint, Guarded(method, false)));
  const std::pair<const api::Endpoint&, Reply (M::*)(const RecordedRequest&)> actions[] = {
      {ep::kSpriteGroupSave, &M::Save},       {ep::kSpriteGroupExport, &M::Export},
      {ep::kSpriteGroupImport, &M::Import},   {ep::kSpriteGroupPreview, &M::Preview},
      {ep::kSpriteGroupPublish, &M::Publish}, {ep::kSpriteGroupDiscard, &M::Discard},
  };
  for (const auto& [endpoint, method] : actions)
    routes.push_back(LauncherRoute(endpoint, Guarded(method, true)));
  return routes;
}

FakeBackend::Handler FakeSpriteDesk::Guarded(
    Reply (FakeSpriteDesk::*method)(const RecordedRequest&), bool action) {
  // Authorization comes first, so an unauthorized caller gets 401 whatever the body holds. Action
  // handlers rely on the object check, because value() on other JSON types throws.
  return [this, method, action](const RecordedRequest& r) {
    if (!authorize_(r)) return Refuse(401, "unauthorized");
    if (action && !r.Json().is_object())
      return Refuse(400, "The request body must be a JSON object.");
    return (this->*method)(r);
  };
}

// Draws diagonal stripes that shift with the frame number, so frames can be told apart. Pixel (1,
// 0) has index 2 in frame 0 and 3 in frame 1, and (2, 1) in frame 0 is transparent, as its sum is
// divisible by 3.
void FakeSpriteDesk::SeedGroup(const std::string& key, int width, int height, int frames) {
  json doc = {{"schema", kSchema},
              {"key", key},
              {"maxWidth", width},
              {"maxHeight", height},
              {"palette", {"#FFFFFF", "#C0392B", "#2E86C1"}},
              {"frames", json::array()}};
  for (int n = 0; n < frames; ++n) {
    std::string indices(static_cast<size_t>(width) * static_cast<size_t>(height), '\0');
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if ((x + y + n) % 3 != 0)
          indices[static_cast<size_t>(y * width + x)] = static_cast<char>(1 + (x + n) % 3);
    json f = BlankFrame(width, height);
    f["indices"] = EncodeBase64(indices);
    doc["frames"].push_back(std::move(f));
  }
  SeedDocument(key, std::move(doc));
}

// Stores the document without running ProblemOf. A draft stays in place, but the raised version
// makes Detail report it as "conflict".
void FakeSpriteDesk::SeedDocument(const std::string& key, json document) {
  std::lock_guard lock(mu_);
  Group& g = groups_[key];
  g.source = std::move(document);
  ++g.source_version;
}

// Raises only the version and leaves the document alone, which is enough to bring a saved draft
// into conflict.
void FakeSpriteDesk::ChangeSource(const std::string& key) {
  std::lock_guard lock(mu_);
  ++groups_[key].source_version;
}

// Creates the group if needed. Such a group has no document yet, so List skips it and Detail
// answers 404, while LiveTargets does answer.
void FakeSpriteDesk::SetLiveTargets(const std::string& key, std::vector<int64_t> texture_ids) {
  std::lock_guard lock(mu_);
  groups_[key].live_targets = std::move(texture_ids);
}

json FakeSpriteDesk::Draft(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(key);
  return it == groups_.end() || !it->second.draft ? json() : *it->second.draft;
}

std::map<std::string, std::string> FakeSpriteDesk::Published() const {
  std::lock_guard lock(mu_);
  return published_;
}

// The draft, when present, hides the source. The caller must hold mu_ and keep it while using the
// reference, since Save and Discard replace or drop the draft.
const json& FakeSpriteDesk::CurrentLocked(const Group& g) const {
  return g.draft ? *g.draft : g.source;
}

Reply FakeSpriteDesk::MediaSprite(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  auto it = sprites_.find(r.Param("id"));
  if (it == sprites_.end()) return Refuse(404, "sprite not found");
  Reply reply;
  reply.content_type = "image/png";
  reply.body = it->second;
  return reply;
}

// Splits the query by hand; of repeated parameters the last one counts. Values stay encoded, and
// only search is decoded, after the split, so that an encoded & cannot break it apart.
Reply FakeSpriteDesk::List(const RecordedRequest& r) {
  std::map<std::string, std::string> q;
  std::string part;
  for (size_t start = 0; start <= r.query.size();) {
    size_t amp = r.query.find('&', start);
    part = r.query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (auto eq = part.find('='); eq != std::string::npos)
      q[part.substr(0, eq)] = part.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  // Gives -1 for missing, empty or non-numeric text, which the range check then refuses. Nine
  // digits at most keep std::stoll and the product page * per from overflowing.
  auto number = [&](const char* key) -> int64_t {
    auto it = q.find(key);
    if (it == q.end() || it->second.empty() || it->second.size() > 9 ||
        it->second.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stoll(it->second);
  };
  const int64_t page = number("page"), per = number("per");
  if (page < 1 || per < 1 || per > 500) return Refuse(400, "page and per must be set");
  const std::string search = FormDecoded(q.count("search") ? q["search"] : "");
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0, idx = 0;
  for (const auto& [key, g] : groups_) {
    const json& doc = CurrentLocked(g);
    // Counts groups in key order before any filter, so a group's idx is the same whatever the
    // search or page.
    ++idx;
    if (doc.is_null() || key.find(search) == std::string::npos) continue;
    ++total;
    // With page 2 and per 10, matches 11 to 20 are sent. The loop goes on after the page is full
    // because total must count all matches.
    if (total <= (page - 1) * per || total > page * per) continue;
    auto first = key.find('_'), second = key.rfind('_');
    json item = {{"key", key},
                 {"idx", idx - 1},
                 {"archive", std::stoll(key.substr(first + 1, second - first - 1))},
                 {"file", std::stoll(key.substr(second + 1))},
                 {"frames", doc["frames"].size()},
                 {"maxWidth", doc["maxWidth"]},
                 {"maxHeight", doc["maxHeight"]}};
    if (g.draft) item["status"] = "draft";
    items.push_back(std::move(item));
  }
  return JsonReply({{"total", total}, {"page", page}, {"per", per}, {"items", items}});
}

Reply FakeSpriteDesk::Detail(const RecordedRequest& r) {
  const std::string key = r.Param("key");
  std::lock_guard lock(mu_);
  auto it = groups_.find(key);
  if (it == groups_.end() || CurrentLocked(it->second).is_null())
    return Refuse(404, "sprite group not found");
  const Group& g = it->second;
  const json& doc = CurrentLocked(g);
  json frames = json::array();
  for (size_t n = 0; n < doc["frames"].size(); ++n) frames.push_back(n);
  // A draft conflicts when the source version has moved since Save recorded it: seeded at 1,
  // saved, then changed to 2. A draft without a source has nothing to conflict with.
  std::string status = !g.draft ? "source"
                       : !g.source.is_null() && g.draft_source_version != g.source_version
                           ? "conflict"
                           : "draft";
  Reply reply;
  // Written without a tree of its own: a large group is sent as it is kept.
  json head = {{"revision", g.draft ? g.revision : ""},
               {"status", status},
               {"key", key},
               {"toml", "key = \"" + key + "\"\nframes = " + std::to_string(frames.size()) + "\n"},
               {"frames", frames}};
  std::string text = head.dump();
  // Joins two objects as text: substr(1) drops the opening brace of head, whose closing brace then
  // ends the whole reply.
  reply.body = "{\"document\":" + doc.dump() + "," + text.substr(1);
  return reply;
}

Reply FakeSpriteDesk::FramePng(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(r.Param("key"));
  if (it == groups_.end() || CurrentLocked(it->second).is_null())
    return Refuse(404, "sprite group not found");
  const json& doc = CurrentLocked(it->second);
  const std::string frame = r.Param("frame");
  // At most five digits keep std::stoul in range, and the digit test rules out signs and makes
  // sure that it does not throw.
  if (frame.empty() || frame.size() > 5 ||
      frame.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(frame) >= doc["frames"].size())
    return Refuse(404, "frame not found");
  Reply reply;
  reply.content_type = "image/png";
  // The qualified name is needed: inside the class, a plain FramePng finds this handler and not
  // the free function.
  reply.body = ::morvi::testing::FramePng(doc, std::stoul(frame));
  return reply;
}

Reply FakeSpriteDesk::LiveTargets(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(r.Param("key"));
  if (it == groups_.end()) return Refuse(404, "sprite group not found");
  json targets = json::array();
  for (int64_t id : it->second.live_targets) targets.push_back({{"id", id}});
  return JsonReply({{"targets", targets}});
}

// Saves only over the state the client last saw. The first save must send the revision "new",
// later ones the revision from the previous reply; otherwise the answer is 409 and the draft stays
// as it was.
Reply FakeSpriteDesk::Save(const RecordedRequest& r) {
  const std::string key = r.Param("key");
  json body = r.Json();
  if (!IsKey(key)) return Refuse(400, "Invalid project key.");
  if (auto problem = ProblemOf(body.value("document", json())); !problem.empty())
    return Refuse(400, problem);
  // The "document" member surely exists here, because ProblemOf refuses the null used in its
  // place.
  if (body["document"].value("key", "") != key)
    return Refuse(400, "The project's key is not the group's.");
  const std::string revision = body.value("revision", "");
  std::lock_guard lock(mu_);
  Group& g = groups_[key];
  const std::string expected = g.draft ? g.revision : "new";
  if (revision != expected)
    return Refuse(409, "The project was saved elsewhere since it was opened. Reload it first.");
  g.draft = std::move(body["document"]);
  // One counter serves all groups, so a revision does not come back after a discard and a new
  // save, and old plans cannot match by chance.
  g.revision = "rev-" + std::to_string(next_revision_++);
  g.draft_source_version = g.source_version;
  return JsonReply({{"revision", g.revision}, {"status", "draft"}});
}

Reply FakeSpriteDesk::Discard(const RecordedRequest& r) {
  json body = r.Json();
  std::lock_guard lock(mu_);
  auto it = groups_.find(r.Param("key"));
  if (it == groups_.end() || !it->second.draft)
    return Refuse(404, "This project has no saved draft.");
  if (body.value("revision", "") != it->second.revision)
    return Refuse(409, "The project was saved elsewhere since it was opened. Reload it first.");
  it->second.draft.reset();
  it->second.revision.clear();
  // A group that existed only as a draft goes away entirely, its live targets included. The
  // iterator is not valid after this.
  if (it->second.source.is_null()) groups_.erase(it);
  return JsonReply({{"status", "discarded"}});
}

// Works on the document in the request, not on the stored one, so unsaved edits can be exported
// and no lock is taken. File names take the key from the route.
Reply FakeSpriteDesk::Export(const RecordedRequest& r) {
  const std::string key = r.Param("key");
  json body = r.Json();
  const json& doc = body.contains("document") ? body["document"] : json();
  if (auto problem = ProblemOf(doc); !problem.empty()) return Refuse(400, problem);
  const std::string format = body.value("format", "");
  const int64_t frame = IntOr(body, "frame", 0);
  if (format == "json")
    return JsonReply({{"name", key + ".json"}, {"data", EncodeBase64(doc.dump(2))}});
  if (format == "png") {
    if (frame < 0 || frame >= static_cast<int64_t>(doc["frames"].size()))
      return Refuse(400, "frame not found");
    return JsonReply(
        {{"name", key + "-" + std::to_string(frame) + ".png"},
         {"data", EncodeBase64(::morvi::testing::FramePng(doc, static_cast<size_t>(frame)))}});
  }
  if (format == "sheet")
    return JsonReply({{"name", key + "-sheet.png"}, {"data", EncodeBase64(SheetPng(doc))}});
  // The binary form is the magic text followed by the document as JSON; Import strips the same
  // prefix.
  if (format == "binary")
    return JsonReply(
        {{"name", key + ".dat"}, {"data", EncodeBase64(std::string(kBinaryMagic) + doc.dump())}});
  if (format == "zip") {
    std::vector<std::pair<std::string, std::string>> entries = {{"project.json", doc.dump(2)}};
    for (size_t n = 0; n < doc["frames"].size(); ++n)
      entries.emplace_back("frame-" + std::to_string(n) + ".png",
                           ::morvi::testing::FramePng(doc, n));
    return JsonReply({{"name", key + ".zip"}, {"data", EncodeBase64(StoredZip(entries))}});
  }
  return Refuse(400, "unknown export format");
}

// Returns a document and stores nothing; the client has to Save it. The first of project, archive
// and binary found in the body wins, and without them PNG images are added to the document sent
// along.
Reply FakeSpriteDesk::Import(const RecordedRequest& r) {
  json body = r.Json();
  auto project_reply = [](json doc) {
    if (auto problem = ProblemOf(doc); !problem.empty()) return Refuse(400, problem);
    return JsonReply({{"document", doc}});
  };
  if (body.contains("project")) return project_reply(body["project"]);
  if (body.contains("archive")) {
    auto zip = body["archive"].is_string() ? DecodeBase64(body["archive"].get<std::string>())
                                           : std::nullopt;
    auto entry = zip ? ZipEntry(*zip, "project.json") : std::nullopt;
    if (!entry) return Refuse(400, "The archive holds no project.");
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
    // ProblemOf turns it into a 400.
    return project_reply(json::parse(*entry, nullptr, false));
  }
  if (body.contains("binary")) {
    auto bytes =
        body["binary"].is_string() ? DecodeBase64(body["binary"].get<std::string>()) : std::nullopt;
    if (!bytes || !bytes->starts_with(kBinaryMagic))
      return Refuse(400, "The file is not a sprite group binary.");
    json doc = json::parse(bytes->substr(kBinaryMagic.size()), nullptr, false);
    // The imported binary takes the key of the group it is loaded into, whatever key it was
    // exported under. This comes before the check, so the old key does not matter.
    if (doc.is_object()) doc["key"] = r.Param("key");
    return project_reply(std::move(doc));
  }
  json doc = body.contains("document") ? body["document"] : json();
  if (auto problem = ProblemOf(doc); !problem.empty()) return Refuse(400, problem);
  if (!body.contains("images") || !body["images"].is_array() || body["images"].empty())
    return Refuse(400, "No images to import.");
  std::vector<RgbaImage> images;
  for (const auto& text : body["images"]) {
    auto png = text.is_string() ? DecodeBase64(text.get<std::string>()) : std::nullopt;
    auto img = png ? DecodeRgbaPng(*png) : std::nullopt;
    if (!img) return Refuse(400, "The PNG could not be read.");
    images.push_back(std::move(*img));
  }
  if (body.contains("sheet") && body["sheet"].is_object()) {
    const json& s = body["sheet"];
    const int64_t w = IntOr(s, "w", 0), h = IntOr(s, "h", 0), gap = IntOr(s, "gap", 0),
                  margin = IntOr(s, "margin", 0);
    if (w < 1 || h < 1 || gap < 0 || margin < 0)
      return Refuse(400, "Enter valid sheet dimensions.");
    // Only the first image is cut up; further images are dropped when a sheet layout is given.
    RgbaImage sheet = std::move(images[0]);
    images.clear();
    // Cuts whole cells, row by row from the top left. A sheet 50 wide with w 16, gap 1 and no
    // margin gives cells at x = 0, 17 and 34; a cell that would cross the edge is left out. As w
    // and h are at least 1, both loops advance.
    for (int64_t y = margin; y + h <= sheet.height; y += h + gap)
      for (int64_t x = margin; x + w <= sheet.width; x += w + gap) {
        RgbaImage cell{static_cast<int>(w), static_cast<int>(h), ""};
        for (int64_t row = 0; row < h; ++row)
          cell.rgba.append(sheet.rgba, static_cast<size_t>(((y + row) * sheet.width + x) * 4),
                           static_cast<size_t>(w * 4));
        images.push_back(std::move(cell));
      }
    if (images.empty()) return Refuse(400, "The sheet holds no frame of that size.");
  }
  int64_t approximated = 0;
  json frames = json::array();
  // Images share the one palette of the document, so colours added for the first are found again
  // by the next, and the count of approximated pixels runs over all.
  for (const auto& img : images)
    frames.push_back(QuantisedFrame(doc["palette"], img, &approximated));
  const std::string mode = body.value("mode", "replace");
  const int64_t at = IntOr(body, "frame", 0);
  if (mode == "replace-all") {
    doc["frames"] = frames;
  } else if (mode == "append") {
    for (auto& f : frames) doc["frames"].push_back(std::move(f));
  } else if (mode == "replace") {
    if (at < 0 || at >= static_cast<int64_t>(doc["frames"].size()))
      return Refuse(400, "frame not found");
    // Uses the first image only, and its offsets start at 0 again.
    doc["frames"][static_cast<size_t>(at)] = frames[0];
  } else {
    return Refuse(400, "unknown import mode");
  }
  // The canvas grows to hold the new frames but does not shrink. Comparing sizes alone is enough,
  // since new frames have offset 0 and the old ones already fitted.
  for (const auto& f : doc["frames"]) {
    doc["maxWidth"] = std::max(IntOr(doc, "maxWidth", 1), IntOr(f, "width", 0));
    doc["maxHeight"] = std::max(IntOr(doc, "maxHeight", 1), IntOr(f, "height", 0));
  }
  // A second check is needed because appended frames can pass the limit of 1024 frames or the
  // pixel total.
  if (auto problem = ProblemOf(doc); !problem.empty()) return Refuse(400, problem);
  return JsonReply({{"document", doc}, {"quantized", approximated}});
}

// Renders nothing into published_: it reports what Publish would do and leaves a plan under a
// fresh token. A saved draft is required, because the plan is tied to its revision.
Reply FakeSpriteDesk::Preview(const RecordedRequest& r) {
  const std::string key = r.Param("key");
  json body = r.Json();
  const json& target = body.contains("target") ? body["target"] : json();
  std::string path;
  if (target.is_object() && target.value("kind", "") == "named") {
    // Without dots, slashes or capitals in the name, the path stays one plain file name under
    // sprites/.
    static const std::regex name("^[a-z0-9_-]{1,64}$");
    const std::string n = target.value("name", "");
    if (!std::regex_match(n, name)) return Refuse(400, "Choose a valid sprite name.");
    path = "sprites/" + n + ".png";
  } else if (target.is_object() && target.value("kind", "") == "texture") {
    const int64_t id = IntOr(target, "id", -1);
    if (id < 0 || id > 100000) return Refuse(400, "Choose an existing texture ID.");
    path = "textures/" + std::to_string(id) + ".png";
  } else {
    return Refuse(400, "Choose a destination.");
  }
  std::lock_guard lock(mu_);
  auto it = groups_.find(key);
  if (it == groups_.end() || !it->second.draft)
    return Refuse(409, "Save the project before previewing publication.");
  const json& doc = *it->second.draft;
  const int64_t frame = IntOr(body, "frame", 0);
  if (frame < 0 || frame >= static_cast<int64_t>(doc["frames"].size()))
    return Refuse(400, "frame not found");
  const std::string png = ::morvi::testing::FramePng(doc, static_cast<size_t>(frame));
  const std::string token = "plan-" + std::to_string(next_plan_++);
  // Keeps the revision and frame number rather than the PNG. Publish renders again, and gets the
  // same image because it insists on the same revision.
  plans_[token] = Plan{key, it->second.revision, path, frame, false};
  // Stays null when nothing has been published at this path, which tells the client that the file
  // would be new.
  json before = nullptr;
  if (auto p = published_.find(path); p != published_.end()) before = {{"bytes", p->second.size()}};
  const json& f = doc["frames"][static_cast<size_t>(frame)];
  return JsonReply({{"before", before},
                    {"path", path},
                    {"bytes", png.size()},
                    {"after", {{"width", f["width"]}, {"height", f["height"]}}},
                    {"reload", kReloadNote},
                    {"plan_token", token}});
}

// Carries out a plan from Preview once. The plan must belong to the group in the route, be unused
// and match the draft's current revision, so a save or discard in between forces a new preview.
Reply FakeSpriteDesk::Publish(const RecordedRequest& r) {
  const std::string key = r.Param("key");
  json body = r.Json();
  if (body.value("confirm", false) != true) return Refuse(400, "Confirm the publication.");
  std::lock_guard lock(mu_);
  auto plan = plans_.find(body.value("plan_token", ""));
  if (plan == plans_.end() || plan->second.key != key)
    return Refuse(409, "Unknown plan. Preview again.");
  if (plan->second.used) return Refuse(409, "This plan was already published. Preview again.");
  auto it = groups_.find(key);
  if (it == groups_.end() || !it->second.draft || it->second.revision != plan->second.revision)
    return Refuse(409, "The project changed since the preview. Preview again.");
  // Set only after all checks have passed, so a refused attempt does not use up the plan.
  plan->second.used = true;
  // The frame number needs no check: Preview tested it against the draft of this same revision.
  const std::string png =
      ::morvi::testing::FramePng(*it->second.draft, static_cast<size_t>(plan->second.frame));
  // Must come before the assignment below, or even a first publication would look like a
  // replacement. The reply only names a backup path; the draft also stays, so the group keeps its
  // status.
  std::string backup = published_.count(plan->second.path)
                           ? "backups/" + plan->second.path + "." + std::to_string(next_plan_)
                           : "none (a new file)";
  published_[plan->second.path] = png;
  return JsonReply({{"path", plan->second.path}, {"backup", backup}, {"reload", kReloadNote}});
}

}  // namespace morvi::testing

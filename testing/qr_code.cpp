/*
 * Encodes a text as a QR symbol at error-correction level M and draws it as SVG. EncodeQr picks
 * the smallest version that holds the text, DataBits packs it into bytes, and Codewords adds the
 * error correction and interleaves the blocks. A Symbol is then built for each of the eight masks,
 * and the one with the lowest penalty is kept. QrCodeSvg turns its modules into a path with a
 * light border. Versions stop at 10, so a longer text gives no symbol.
 */
#include "testing/qr_code.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace morvi::testing {
namespace {

// Both tables below are indexed by version and need an entry for each one up to this limit.
constexpr int kMaxVersion = 10;
constexpr int kQuietZone = 4;
// Level M, by version (index 0 unused).
constexpr std::array<int, kMaxVersion + 1> kEccPerBlock = {0,  10, 16, 26, 18, 24,
                                                           16, 18, 22, 22, 26};
constexpr std::array<int, kMaxVersion + 1> kBlocks = {0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5};
constexpr int kFormatLevelM = 0;  // the two error-correction bits of level M

// Modules along one side: 21 for version 1, 57 for version 10.
int Size(int version) { return 4 * version + 17; }

// Modules left for data and error correction once the patterns are drawn.
int RawDataModules(int version) {
  // Version 1 gives 144 + 64 = 208 modules, which is 26 codewords.
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    int align = version / 7 + 2;
    // Takes off the alignment patterns, allowing for those that overlap the timing lines. Version
    // 2 loses 25 of its 384 modules and keeps 359.
    n -= (25 * align - 10) * align - 55;
    // The two copies of the 18-bit version information.
    if (version >= 7) n -= 36;
  }
  return n;
}

int DataCodewords(int version) {
  // The division drops modules that do not fill a byte: in version 2, 359 / 8 is 44, and 44 - 16
  // leaves 28 data codewords.
  return RawDataModules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

// The centres' coordinates, used for both rows and columns. Version 7 gives 6, 22 and 38.
std::vector<int> AlignmentPositions(int version) {
  if (version == 1) return {};
  int count = version / 7 + 2;
  int step = (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> pos(count);
  pos[0] = 6;
  // Filled from the far end in equal steps, so any uneven gap falls between the fixed 6 and the
  // next position.
  for (int i = count - 1, p = Size(version) - 7; i >= 1; --i, p -= step) pos[i] = p;
  return pos;
}

// GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  int r = 0;
  for (int i = 7; i >= 0; --i) {
    // Doubles r and reduces it when it would leave eight bits; r is below 256 here, so r >> 7 is 0
    // or 1. Multiplying 0x80 by 2 gives 0x100 ^ 0x11d = 0x1d.
    r = (r << 1) ^ ((r >> 7) * 0x11d);
    r ^= ((b >> i) & 1) * a;
  }
  return static_cast<uint8_t>(r);
}

// Multiplies out (x + 1)(x + 2)(x + 4)... with one factor per degree. The coefficients run from
// the highest power down, without the leading 1: degree 2 gives {3, 2}. The degree must be at
// least 1.
std::vector<uint8_t> RsDivisor(int degree) {
  std::vector<uint8_t> d(degree, 0);
  d[degree - 1] = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (int j = 0; j < degree; ++j) {
      d[j] = GfMultiply(d[j], root);
      if (j + 1 < degree) d[j] ^= d[j + 1];
    }
    root = GfMultiply(root, 0x02);
  }
  return d;
}

// Polynomial division done as a shift register: each data byte pushes out the highest remainder
// byte, and their XOR says how much of the divisor to take off. What remains is the block's error
// correction.
std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& divisor) {
  std::vector<uint8_t> r(divisor.size(), 0);
  for (uint8_t b : data) {
    uint8_t factor = b ^ r[0];
    r.erase(r.begin());
    r.push_back(0);
    for (size_t i = 0; i < r.size(); ++i) r[i] ^= GfMultiply(divisor[i], factor);
  }
  return r;
}

// The data codewords of `text` in byte mode, padded to the version's capacity.
std::vector<uint8_t> DataBits(const std::string& text, int version) {
  std::vector<bool> bits;
  // Appends the low n bits of value, highest first.
  auto put = [&](uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
  };
  put(0x4, 4);
  // The width of the length field has to match the one EncodeQr counts with, or a text could be
  // accepted that does not fit. "A" in version 1 starts with the bytes 0x40, 0x14, 0x10.
  put(static_cast<uint32_t>(text.size()), version <= 9 ? 8 : 16);
  for (unsigned char c : text) put(c, 8);
  const size_t capacity = static_cast<size_t>(DataCodewords(version)) * 8;
  // The subtraction is unsigned, so the text must already be known to fit; EncodeQr sees to that.
  put(0, static_cast<int>(std::min<size_t>(4, capacity - bits.size())));
  while (bits.size() % 8 != 0) bits.push_back(false);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>((b << 1) | bits[i + j]);
    out.push_back(b);
  }
  // The XOR switches the padding between 0xec and 0x11 until the capacity is reached.
  for (uint8_t pad = 0xec; out.size() < capacity / 8; pad ^= 0xec ^ 0x11) out.push_back(pad);
  return out;
}

// Splits the data into blocks, adds each block's error correction and
// interleaves them.
std::vector<uint8_t> Codewords(const std::vector<uint8_t>& data, int version) {
  // The data must hold exactly DataCodewords(version) bytes, as the block lengths below add up to
  // that.
  const int blocks = kBlocks[version];
  const int ecc = kEccPerBlock[version];
  const int raw = RawDataModules(version) / 8;
  // When the codewords do not divide evenly, the last blocks take one data byte more. Version 8
  // has 242 in 4 blocks: two with 38 data bytes and two with 39.
  const int short_blocks = blocks - raw % blocks;
  const int short_len = raw / blocks - ecc;  // data codewords of a short block
  const std::vector<uint8_t> divisor = RsDivisor(ecc);
  std::vector<std::vector<uint8_t>> data_blocks, ecc_blocks;
  for (int i = 0, k = 0; i < blocks; ++i) {
    int len = short_len + (i < short_blocks ? 0 : 1);
    data_blocks.emplace_back(data.begin() + k, data.begin() + k + len);
    ecc_blocks.push_back(RsRemainder(data_blocks.back(), divisor));
    k += len;
  }
  std::vector<uint8_t> out;
  // Runs one step past the short length to pick up the extra byte of the longer blocks; the short
  // ones are skipped there. The error-correction parts are equally long and need no such test.
  for (int i = 0; i <= short_len; ++i)
    for (const auto& b : data_blocks)
      if (i < static_cast<int>(b.size())) out.push_back(b[i]);
  for (int i = 0; i < ecc; ++i)
    for (const auto& b : ecc_blocks) out.push_back(b[i]);
  return out;
}

// One symbol in the making: dark_ holds the colours, fixed_ the modules that data and masks must
// leave alone. After construction the calls go PlaceCodewords, ApplyMask, DrawFormat, and Penalty
// last, because it judges the finished picture.
class Symbol {
 public:
  explicit Symbol(int version)
      : version_(version),
        size_(Size(version)),
        dark_(size_, std::vector<bool>(size_)),
        fixed_(size_, std::vector<bool>(size_)) {
    DrawPatterns();
  }

  void PlaceCodewords(const std::vector<uint8_t>& codewords) {
    size_t i = 0;
    // Goes through column pairs from the right edge, alternately up and down, filling the right
    // module of a pair before the left one.
    for (int right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;  // the vertical timing line
      const bool upward = ((right + 1) & 2) == 0;
      for (int v = 0; v < size_; ++v) {
        const int y = upward ? size_ - 1 - v : v;
        for (int x = right; x > right - 2; --x) {
          // Modules left over after the last bit stay light but are still masked, such as the 7
          // spare ones of version 2.
          if (fixed_[y][x] || i >= codewords.size() * 8) continue;
          dark_[y][x] = ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0;
          ++i;
        }
      }
    }
  }

  void ApplyMask(int mask) {
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x)
        if (!fixed_[y][x] && MaskHits(mask, x, y)) dark_[y][x] = !dark_[y][x];
  }

  void DrawFormat(int mask) {
    // Five bits, level and mask, are followed by a ten-bit remainder, and the whole is XORed with
    // a fixed pattern. For mask 0 at level M the data is 0, which leaves 0x5412 itself.
    const int data = kFormatLevelM << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const int bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    // The first copy bends around the top left finder and steps over the timing lines at 6. The
    // second is split between the top right and bottom left corners.
    for (int i = 0; i <= 5; ++i) Set(8, i, bit(i));
    Set(8, 7, bit(6));
    Set(8, 8, bit(7));
    Set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) Set(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) Set(size_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) Set(8, size_ - 15 + i, bit(i));
    Set(8, size_ - 8, true);  // the dark module
  }

  // The standard's penalty of the current modules: runs, 2x2 blocks,
  // finder-like patterns and the dark/light balance.
  long Penalty() const {
    long score = 0;
    // The first pass reads rows, the second columns.
    for (int pass = 0; pass < 2; ++pass) {
      for (int a = 0; a < size_; ++a) {
        int run = 0;
        bool last = false;
        uint32_t window = 0;  // the last 11 modules of the line
        for (int b = 0; b < size_; ++b) {
          const bool d = pass == 0 ? dark_[a][b] : dark_[b][a];
          // A run scores 3 on reaching five modules and 1 for each further one, so seven alike
          // score 5.
          if (b > 0 && d == last) {
            if (++run == 5)
              score += 3;
            else if (run > 5)
              ++score;
          } else {
            run = 1;
            last = d;
          }
          window = ((window << 1) | d) & 0x7ff;
          // The two values are dark-light-dark-dark-dark-light-dark with four light modules after
          // or before it. The test on b waits until the window holds eleven real modules.
          if (b >= 10 && (window == 0x5d0 || window == 0x05d)) score += 40;
        }
      }
    }
    long dark = 0;
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        dark += dark_[y][x];
        if (x + 1 < size_ && y + 1 < size_ && dark_[y][x] == dark_[y][x + 1] &&
            dark_[y][x] == dark_[y + 1][x] && dark_[y][x] == dark_[y + 1][x + 1])
          score += 3;
      }
    const long total = static_cast<long>(size_) * size_;
    // Ten points for each full 5 percent that the dark share is away from half. With 265 of 441
    // dark, 890 / 441 gives 2, so 20 points.
    score += std::labs(dark * 20 - total * 10) / total * 10;
    return score;
  }

  const QrModules& Modules() const { return dark_; }

 private:
  static bool MaskHits(int mask, int x, int y) {
    switch (mask) {
      case 0:
        return (x + y) % 2 == 0;
      case 1:
        return y % 2 == 0;
      case 2:
        return x % 3 == 0;
      case 3:
        return (x + y) % 3 == 0;
      case 4:
        return (x / 3 + y / 2) % 2 == 0;
      case 5:
        return x * y % 2 + x * y % 3 == 0;
      case 6:
        return (x * y % 2 + x * y % 3) % 2 == 0;
      default:
        return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
  }

  // Takes the column first, while the grids are indexed by row first. Whatever is drawn through
  // here is closed to data and masks.
  void Set(int x, int y, bool dark) {
    dark_[y][x] = dark;
    fixed_[y][x] = true;
  }

  // The range reaches one module past the 7x7 finder to draw its light separator, ring 4; the
  // parts beyond the symbol's edge are skipped.
  void DrawFinder(int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
        const int ring = std::max(std::abs(dx), std::abs(dy));
        Set(x, y, ring != 2 && ring != 4);
      }
  }

  void DrawPatterns() {
    for (int i = 0; i < size_; ++i) {
      Set(6, i, i % 2 == 0);
      Set(i, 6, i % 2 == 0);
    }
    // Drawn after the timing lines, as the finders must overwrite their ends.
    DrawFinder(3, 3);
    DrawFinder(size_ - 4, 3);
    DrawFinder(3, size_ - 4);
    const std::vector<int> align = AlignmentPositions(version_);
    const size_t n = align.size();
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        // These three corners belong to the finders.
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            Set(align[i] + dx, align[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    DrawFormat(0);  // reserves the format areas; redrawn with the chosen mask
    if (version_ >= 7) {
      // Six version bits with a twelve-bit remainder, drawn twice as mirrored 3x6 blocks beside
      // the top right and bottom left finders.
      int rem = version_;
      for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1f25);
      const int bits = version_ << 12 | rem;
      for (int i = 0; i < 18; ++i) {
        const bool d = ((bits >> i) & 1) != 0;
        const int a = size_ - 11 + i % 3, b = i / 3;
        Set(a, b, d);
        Set(b, a, d);
      }
    }
  }

  int version_;
  int size_;
  QrModules dark_;
  QrModules fixed_;  // the patterns and format areas, which no mask touches
};

}  // namespace

// Returns the rows of modules, true for dark, without the border. Gives nullopt for more than 213
// bytes, which is what version 10 holds: 216 data bytes less the mode, the length field and the
// rounding.
std::optional<QrModules> EncodeQr(const std::string& text) {
  int version = 1;
  // The mode and the text; the length field is added in the loop because its width depends on the
  // version.
  const size_t needed = 4 + 8 * text.size();
  while (version <= kMaxVersion &&
         needed + (version <= 9 ? 8 : 16) > static_cast<size_t>(DataCodewords(version)) * 8)
    ++version;
  if (version > kMaxVersion) return std::nullopt;
  const std::vector<uint8_t> codewords = Codewords(DataBits(text, version), version);
  std::optional<Symbol> best;
  long best_penalty = std::numeric_limits<long>::max();
  for (int mask = 0; mask < 8; ++mask) {
    // Each mask starts from a fresh symbol, so no earlier mask has to be undone.
    Symbol s(version);
    s.PlaceCodewords(codewords);
    s.ApplyMask(mask);
    // Has to come before Penalty, since the format modules count towards the score.
    s.DrawFormat(mask);
    const long p = s.Penalty();
    // On a tie the lower mask number stays, so the same text gives the same symbol.
    if (p < best_penalty) {
      best_penalty = p;
      best = std::move(s);
    }
  }
  return best->Modules();
}

// Returns an empty string when the text does not fit. One module is one viewBox unit and four
// pixels: version 1 is 21 + 8 = 29 units and 116 pixels wide.
std::string QrCodeSvg(const std::string& text) {
  const std::optional<QrModules> modules = EncodeQr(text);
  if (!modules) return "";
  const int n = static_cast<int>(modules->size());
  const std::string side = std::to_string(n + 2 * kQuietZone);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" width=\"" + std::to_string((n + 2 * kQuietZone) * 4) + "\" height=\"" +
                    std::to_string((n + 2 * kQuietZone) * 4) +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" +
                    side + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Each dark module adds its own unit square to the one path, shifted by the border.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if ((*modules)[y][x])
        svg += "M" + std::to_string(x + kQuietZone) + " " + std::to_string(y + kQuietZone) +
               "h1v1h-1z";
  return svg + "\"/></svg>";
}

}  // namespace morvi::testing

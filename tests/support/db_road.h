#pragma once
// Writes DB road paper (the Base64 bit stream of the bead road) for tests
// and benchmarks: version, rows, columns, then one cell per slot, column by
// column. Base64 without its "=" filler, as the app stores it.

#include <string>
#include <string_view>
#include <vector>

namespace brisquel::testing {

struct BeadCell {
  int code = -1;  // -1 empty; 0 P, 1 B, 2 T, 3 Banker six
  int pair = 0;
};

inline std::string encode_cells(int rows, int cols, const std::vector<BeadCell>& cells, bool lightning = false) {
  std::vector<int> bits;
  auto put = [&](int v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  put(1, 8);
  put(rows, 8);
  put(cols, 8);
  for (const auto& c : cells) {
    if (c.code < 0) {
      put(0, 1);
      put(0, lightning ? 12 : 4);
    } else {
      put(1, 1);
      put(c.code, 2);
      put(c.pair, 2);
      if (lightning) put(2, 8);
    }
  }
  while (bits.size() % 8) bits.push_back(0);
  std::string bytes;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    int b = 0;
    for (int k = 0; k < 8; ++k) b = b * 2 + bits[i + k];
    bytes += static_cast<char>(b);
  }
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += A[(n >> 18) & 63];
    out += A[(n >> 12) & 63];
    if (i + 1 < bytes.size()) out += A[(n >> 6) & 63];
    if (i + 2 < bytes.size()) out += A[n & 63];
  }
  return out;
}

// A road of "P", "B", "T" and "S" (Banker with six) in 6 rows, the last
// column filled up with empty cells.
inline std::string encode_road(std::string_view road, bool lightning = false) {
  const int rows = 6;
  const int cols = road.empty() ? 1 : static_cast<int>((road.size() + rows - 1) / rows);
  std::vector<BeadCell> cells(static_cast<std::size_t>(rows * cols));
  for (std::size_t i = 0; i < road.size(); ++i)
    cells[i].code = road[i] == 'P' ? 0 : road[i] == 'B' ? 1 : road[i] == 'T' ? 2 : 3;
  return encode_cells(rows, cols, cells, lightning);
}

}  // namespace brisquel::testing

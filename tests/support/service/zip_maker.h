#pragma once
// ZIP archives made in the test with minizip's writer: any entry name, any
// Unix mode, stored or deflated, and on request a wrong CRC or a claimed
// unpacked size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brisquel::testing {

struct ZipItem {
  std::string name;
  std::string data;
  unsigned long unix_mode = 0100644;  // file type and permission bits
  bool bad_crc = false;               // the stored CRC does not match the data
  std::uint64_t claimed = 0;          // >0: stored as is, with this unpacked size in its headers
};

// `n` bytes that do not compress (a fixed seed: the same every run).
std::string random_bytes(std::size_t n);

// The archive's bytes.
std::string make_zip(const std::vector<ZipItem>& items);

// A payload of the install layout: `<top>Brisquel.exe` (bytes `exe`, mode
// 0755), `<top>_internal/` with `files`, and a stored filler that takes the
// archive past 1 MiB. `top` is "" or ends with "/".
std::string make_payload_zip(const std::string& top, const std::string& exe,
                             const std::vector<ZipItem>& internal_files);

}  // namespace brisquel::testing

/*
 * Builds ZIP archives in memory for tests by writing them through minizip to a file in a temporary
 * folder and reading that file back. The payload builder only arranges entries under an
 * install-like layout and hands them to the general writer, which throws if the archive or an
 * entry cannot be opened.
 */
#include "support/service/zip_maker.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "core/fileio.h"
#include "support/temp_dir.h"

namespace brisquel::testing {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::mt19937 rng(7);
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  std::filesystem::path path = dir.path() / "a.zip";
  zipFile zf = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (!zf) throw std::runtime_error("zipOpen64 failed");
  for (const auto& it : items) {
    zip_fileinfo info{};
    // The high 16 bits of the external attributes hold the Unix mode.
    info.external_fa = it.unix_mode << 16;
    const uLong made_by = (3u << 8) | 20u;  // Unix, so the mode is read back
    // minizip works out CRC and size itself unless the entry is raw, so only a raw entry can carry
    // false ones: 5 bytes with `claimed` 1000 are stored as 5, unpacked 1000.
    bool raw = it.bad_crc || it.claimed > 0;
    int rc = zipOpenNewFileInZip4_64(zf, it.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, raw ? 0 : Z_DEFLATED,
                                     raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, made_by, 0, 0);
    if (rc != ZIP_OK) throw std::runtime_error("zipOpenNewFileInZip failed");
    if (!it.data.empty()) zipWriteInFileInZip(zf, it.data.data(), static_cast<unsigned>(it.data.size()));
    if (raw) {
      uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()));
      zipCloseFileInZipRaw64(zf, it.claimed ? it.claimed : it.data.size(), it.bad_crc ? crc ^ 0x5a5a5a5aUL : crc);
    } else {
      zipCloseFileInZip(zf);
    }
  }
  // Closing writes the central directory, so the file is read only after it.
  zipClose(zf, nullptr);
  auto bytes = core::read_file(path);
  if (!bytes) throw std::runtime_error("zip not written");
  return *bytes;
}

std::string make_payload_zip(const std::string& top, const std::string& exe,
                             const std::vector<ZipItem>& internal_files) {
  std::vector<ZipItem> items{{top + "Brisquel.exe", exe, 0100755}};
  for (auto f : internal_files) {
    // `f` is a copy, so the caller's names stay unchanged: "a.txt" under "app/" becomes
    // "app/_internal/a.txt".
    f.name = top + "_internal/" + f.name;
    items.push_back(f);
  }
  // Random bytes do not compress: the archive really is past 1 MiB.
  items.push_back({top + "_internal/filler.bin", random_bytes(1100 * 1024)});
  return make_zip(items);
}

}  // namespace brisquel::testing

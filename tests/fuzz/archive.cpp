// The update archive: libarchive's listing of a .tar.gz and the checks on
// each entry, unpacked into an empty folder of its own.
#include "fuzz.h"
#include "updates/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path dest = fuzz::scratch() / "staging";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest);
  // Small limits: the checks are the same, the disk stays quiet.
  (void)updates::unpack_archive(fuzz::text(data, size), dest,
                                {.max_total_bytes = 1 << 20, .max_entries = 256});
  fs::remove_all(dest, ec);
  return 0;
}

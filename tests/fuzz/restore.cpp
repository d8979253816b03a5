// The restore file a quiet install leaves behind, taken back at the next
// start as the shell does: read from the application data folder, deleted,
// parsed.
#include "fuzz.h"
#include "updates/quiet.h"

#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(fuzz::scratch() / "data" / "quietupdate1-restore.json",
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto restore = updates::quiet_take_place();
  if (!restore) return 0;
  (void)updates::quietupdate1::restore_url(*restore, "https://cockpit.test", restore->at_ms);
  // What the reader accepts, written out, reads back.
  if (!updates::quietupdate1::parse_restore(updates::quietupdate1::restore_text(*restore)))
    std::abort();
  return 0;
}

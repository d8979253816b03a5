// The dock's state files, read at start: `dock-active` (the carrier shown
// last), `zoom-level` (the saved zoom) and the host file a test setting
// names. The first byte picks the file, the rest is its content.
#include "dock/hosts.h"
#include "dock/registry.h"
#include "dock/services.h"
#include "fuzz.h"

#include <fstream>

namespace {

void write(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view content = fuzz::text(data + 1, size - 1);
  const std::filesystem::path dir = fuzz::scratch() / "data";
  switch (data[0] % 3) {
    case 0:
      write(dir / "dock-active", content);
      if (!dock::carrier(dock::remembered_active())) std::abort();
      break;
    case 1: {
      write(dir / "zoom-level", content);
      const double z = dock::load_saved_zoom();
      if (!(z >= 0.8 && z <= 1.5)) std::abort();
      break;
    }
    default: {
      // A new name each time: the reader keeps a file it has read while
      // its name, time and size stay the same.
      static unsigned n = 0;
      const auto path = dir / ("hosts-" + std::to_string(n++ % 2) + ".json");
      write(path, content);
      ::setenv(dock::kHostsFileVar, path.c_str(), 1);
      (void)dock::fg_signin_url();
      (void)dock::host_table_value("fg_domain");
      ::unsetenv(dock::kHostsFileVar);
      break;
    }
  }
  return 0;
}

// The documents' screenshot and commands come with the carrier documents
// themselves. Until then each answers "not built yet: " and its name.

#include "documents/services.h"

namespace documents {

namespace {
fw::Error not_built(std::string_view name) { return fw::err("not built yet: " + std::string(name)); }
}  // namespace

fw::Result<std::filesystem::path> save_carrier_shot(fw::App&, const std::string&,
                                                    std::optional<std::filesystem::path>) {
  return not_built("save_carrier_shot");
}

namespace command {
fw::Result<fw::Json> carrier_import_pdf(fw::App&, const std::string&) { return not_built("carrier_import_pdf"); }
fw::Result<fw::Json> carrier_import_peek(fw::App&) { return not_built("carrier_import_peek"); }
fw::Result<fw::Json> carrier_still(fw::App&) { return not_built("carrier_still"); }
}  // namespace command

}  // namespace documents

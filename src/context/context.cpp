/*
 * Assembles the application context from configuration, package data, grants, pages, icon and
 * script hashes, returning an error at the first failing step so that no half-filled context gets
 * out.
 */
#include "context/context.h"

#include "context/grants.h"
#include "zav_icon_files.h"

#include <cstddef>

namespace context {

fw::Result<AppContext> build_context(std::span<const fw::EmbeddedFile> pages) {
  AppContext ctx;
  ctx.config = make_config();
  auto package = make_package_info(ctx.config);
  if (!package) return fw::err(package.error());
  ctx.package = std::move(package).value();

  auto grants = build_grant_table();
  if (!grants) return fw::err("the grants: " + grants.error());
  ctx.grants = std::move(grants).value();
  ctx.assets = std::make_shared<const fw::Assets>(pages);

  std::string_view pixels = fw::embedded_text(zav_icon_files(), "32x32.rgba");
  // Four bytes a pixel make 4,096 bytes; the stated 32 x 32 size relies on this check.
  if (pixels.size() != std::size_t{32} * 32 * 4)
    return fw::err("the window icon is not 32 x 32 RGBA pixels");
  ctx.default_icon = {32, 32, pixels};
  ctx.script_hashes = generated::script_hashes();
  return ctx;
}

}  // namespace context

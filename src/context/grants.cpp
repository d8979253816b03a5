#include "context/grants.h"

#include <string>
#include <vector>

namespace context {

fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table() {
  return build_grant_table(generated::capabilities());
}

fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table(
    std::span<const generated::Capability> capabilities) {
  auto table = std::make_shared<fw::GrantTable>();
  for (const auto& cap : capabilities) {
    std::string where = "capability " + std::string(cap.identifier) + ": ";
    std::vector<std::string> windows(cap.windows.begin(), cap.windows.end());
    std::vector<std::string> webviews(cap.webviews.begin(), cap.webviews.end());
    for (const auto* labels : {&windows, &webviews})
      for (const auto& l : *labels)
        if (l.empty() || l.find('\0') != std::string::npos)
          return fw::err(where + "an empty label");

    // One entry per context, compiled once and copied into each command's list.
    std::vector<fw::CommandGrant> contexts;
    for (const auto& ctx : cap.contexts) {
      fw::CommandGrant g;
      g.local = ctx.local;
      if (!ctx.local) {
        auto p = fw::OriginPattern::compile(ctx.pattern);
        if (!p) return fw::err(where + p.error());
        g.remote = std::move(*p);
      }
      g.windows = windows;
      g.webviews = webviews;
      contexts.push_back(std::move(g));
    }
    for (const auto& cmd : cap.commands)
      for (const auto& g : contexts) table->add(std::string(cmd), g);
  }
  return std::shared_ptr<const fw::GrantTable>(std::move(table));
}

}  // namespace context

#include "context/grants.h"

#include <string>
#include <string_view>
#include <vector>

namespace context {

namespace {

constexpr std::string_view kCockpitCapability = "cockpit-remote";
constexpr const char* kCockpitKey = "cockpit";

// The cockpit's own pages: one entry per remote origin of its capability,
// with the capability's webviews and no window, so that the access rule
// itself matches origins and labels. Compiled once from the build's data.
const fw::GrantTable& cockpit_pages() {
  static const fw::GrantTable table = [] {
    fw::GrantTable t;
    for (const auto& cap : generated::capabilities()) {
      if (cap.identifier != kCockpitCapability) continue;
      for (const auto& ctx : cap.contexts) {
        if (ctx.local) continue;
        // A pattern that does not compile stops start-up in build_grant_table.
        auto p = fw::OriginPattern::compile(ctx.pattern);
        if (!p) continue;
        fw::CommandGrant g;
        g.remote = std::move(*p);
        g.webviews.assign(cap.webviews.begin(), cap.webviews.end());
        t.add(kCockpitKey, std::move(g));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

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

bool carrier_tab_label(std::string_view label) { return label.starts_with("carrier_"); }

CallerKind caller_kind(const fw::Caller& caller) {
  if (carrier_tab_label(caller.webview)) return CallerKind::CarrierTab;
  if (caller.window == "main" && !caller.origin.local &&
      cockpit_pages().admit(kCockpitKey, "", caller.webview, caller.origin))
    return CallerKind::Cockpit;
  return CallerKind::Other;
}

}  // namespace context

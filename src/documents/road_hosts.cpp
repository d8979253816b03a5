/*
 * Answers which hosts the document roads may deal with, from the dock's host table and two
 * environment variables. Nothing is cached here: each question reads the table or the variable
 * again. A missing table entry becomes an empty string, which the matching code has to rule out
 * before it compares.
 */
#include "documents/road_hosts.h"

#include "base/address.h"
#include "base/text.h"
#include "context/hosts.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/url.h"

#include <initializer_list>

namespace documents {

namespace {

std::string table_value(std::string_view kind) { return dock::host_table_value(kind).value_or(""); }

// A kind without a table entry is skipped, so an empty domain is never handed to host_within.
bool within_any(std::string_view host, std::initializer_list<std::string_view> kinds) {
  for (auto kind : kinds) {
    const std::string domain = table_value(kind);
    if (!domain.empty() && base::host_within(host, domain)) return true;
  }
  return false;
}

}  // namespace

std::string fg_forms_host() { return table_value(context::host_kind::kEappFormsHost); }
std::string winflex_host() { return table_value(context::host_kind::kWinflexDomain); }

std::optional<std::string> home_override_host(const char* var) {
  auto value = fw::env_get(var);
  if (!value) return std::nullopt;
  if (!fw::parse_absolute_url(*value)) return std::nullopt;
  auto host = base::url_host(*value);
  if (!host || host->empty()) return std::nullopt;
  return host;
}

// An exact comparison with a lower-cased host, so `host` has to come in lower case.
bool is_home_override_host(std::string_view host) {
  for (const char* var : {"ZAV_CARRIER_HOME_FG", "ZAV_CARRIER_HOME_MOO"})
    if (auto h = home_override_host(var); h && *h == host) return true;
  return false;
}

bool is_vendor_document_host(std::string_view host) {
  if (host.empty()) return false;
  const std::string forms = fg_forms_host();
  // The forms host is matched exactly, while the two domains below go through host_within.
  if (!forms.empty() && host == forms) return true;
  return within_any(host,
                    {context::host_kind::kEappVendorDomain, context::host_kind::kWinflexDomain});
}

fw::Json foreign_sender_reply() {
  return {{"error", "the document road answers only its own carrier's pages"}, {"ok", false}};
}

}  // namespace documents

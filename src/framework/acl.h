#pragma once
// The grant table and the access check. The framework asks it about every
// call a page makes, before any command code runs. The table is built once
// (by the application context) and is read-only afterwards.

#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

// A compiled remote address pattern. Only scheme, host and port restrict; the
// path, query and fragment are "*". A host "*.example.com" matches every
// subdomain at any depth and never the bare domain. No port in the pattern
// means the scheme's default port only; "*" means any port.
struct OriginPattern {
  std::string text;    // as written in the capability
  std::string scheme;  // lower case
  std::string host;    // lower case; may start with "*."
  std::string port;    // "" (default only), "*", or digits

  // Compiles a URL-pattern constructor string of the shapes above; anything
  // else (a path that is not "*", a wildcard elsewhere) is an error.
  static Result<OriginPattern> compile(std::string_view text);
};

// Where a call comes from, decided natively from the calling frame's address.
struct CallerOrigin {
  bool local = false;  // our embedded content
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // "" when the address has the scheme's default port or none
  std::string url;     // the calling frame's address as reported

  // Parses a frame address; `local_scheme` names the embedded-content scheme.
  static CallerOrigin from_url(std::string_view url, std::string_view local_scheme);
};

struct CommandGrant {
  bool local = false;                   // context: our embedded content
  std::optional<OriginPattern> remote;  // context: one remote pattern (when !local)
  std::vector<std::string> windows;     // label globs, ascending
  std::vector<std::string> webviews;    // label globs, ascending
};

class GrantTable {
 public:
  // Adds an entry and files it in the command's lookup index.
  void add(const std::string& command, CommandGrant grant);
  // The entries of `command`, or null when it has none.
  const std::vector<CommandGrant>* entries(const std::string& command) const;
  // True when at least one entry of `command` admits the caller: a local
  // entry our embedded content, a remote one a caller of its scheme and port
  // (any port for "*") whose host is the pattern's, or for "*.domain" a
  // strictly longer host ending in ".domain"; and one of the entry's window
  // or webview globs the caller's label. The one access rule: the origin is
  // looked up in the command's index, never by trying every entry.
  bool admit(std::string_view command, std::string_view window, std::string_view webview,
             const CallerOrigin& origin) const;

  size_t key_count() const { return table_.size(); }
  size_t entry_count() const;
  const std::unordered_map<std::string, std::vector<CommandGrant>>& all() const { return table_; }

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A remote entry filed under its host key.
  struct Route {
    std::string scheme;
    std::string port;  // "" (default only) or digits, unless any_port
    bool any_port;
    uint32_t entry;
  };
  // A label glob, with whether it is plain text (compared, not matched).
  struct Label {
    std::string glob;
    bool plain;
  };
  struct Labels {
    std::vector<Label> windows, webviews;
    bool admit(std::string_view window, std::string_view webview) const;
  };
  // One command's entries, indexed: local entries apart, remote ones by
  // exact host, or by ".domain" for a "*.domain" pattern.
  struct Index {
    std::vector<Labels> labels;  // by entry
    std::vector<uint32_t> local;
    std::unordered_map<std::string, std::vector<Route>, StringHash, std::equal_to<>> hosts;
    // Which key lengths exist (bit 63: any of 63 or more), so that a lookup
    // only hashes the suffixes that could be there.
    uint64_t exact_lengths = 0, suffix_lengths = 0;
  };

  std::unordered_map<std::string, std::vector<CommandGrant>> table_;
  std::unordered_map<std::string, Index, StringHash, std::equal_to<>> index_;
};

// Label glob match (shell-style '*', '?', '[..]').
bool glob_match(std::string_view glob, std::string_view label);

// The framework's own commands, the set that a capability's "core:default"
// stands for. Their handlers live in the framework (App).
const std::vector<std::string>& framework_commands();

// A command as a refusal names it: its first 64 bytes at most, cut before a
// character that would not fit whole.
std::string_view command_as_named(std::string_view command);
// The refusal text of the access check; it names the command so.
std::string not_allowed_text(std::string_view command);

}  // namespace fw

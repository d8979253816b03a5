/*
 * Turns three kinds of JSON input into one sorted CompiledPolicy, and separately hashes single
 * files into quoted SHA-256 texts. compile_files drives the first job: it parses the manifest and
 * the host table before the capabilities, because each capability is resolved against both. Within
 * a capability, a remote pattern goes through host substitution, normalisation and a trial
 * compile, while permission identifiers become a set of command names. The functions share no
 * state, and the first failed check returns an error, so a partly compiled policy never comes out.
 */
#include "context/gen/policy_compiler.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "framework/acl.h"

namespace context::gen {
namespace {

using fw::Json;

// Plain comparisons keep these tests independent of the locale, and a negative char simply gives
// false, where std::islower would be undefined for it.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One part of a permission identifier: a letter, then letters, digits and
// hyphens, not ending in a hyphen.
bool valid_identifier_part(std::string_view s) {
  // The empty test must come first, since front() and back() on an empty view are undefined. A
  // single letter passes.
  if (s.empty() || !is_alpha(s.front()) || s.back() == '-') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '-'; });
}

// Also checks the host table's kinds. "open_tab2" passes, while "Open" and "_open" fail on their
// first character.
bool valid_command_name(std::string_view s) {
  if (s.empty() || !is_lower(s.front())) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_lower(c) || is_digit(c) || c == '_'; });
}

// Labels are plain: each glob matches exactly one label.
bool valid_label(std::string_view s) {
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative, count as below 0x20 and be refused.
    // With it, UTF-8 labels pass.
    return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '\0' ||
           static_cast<unsigned char>(c) < 0x20;
  });
}

// A lower-case DNS name of at least two labels.
bool valid_dns_name(std::string_view s) {
  if (s.empty() || s.find('.') == std::string_view::npos) return false;
  // Counts the characters since the last dot. Zero at a dot means a leading dot or two in a row,
  // as in "a..b"; zero at the end means a trailing dot, as in "example.".
  size_t label = 0;
  for (char c : s) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (is_lower(c) || is_digit(c) || c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

fw::Error fail(std::string_view where, const std::string& why) {
  return fw::err(std::string(where) + ": " + why);
}

// The only keys an object may have; anything else is a typo that would
// otherwise be ignored silently.
fw::Status only_keys(const Json& obj, std::initializer_list<std::string_view> keys,
                     std::string_view where) {
  // Callers make sure that obj is an object before they come here. Only the key names are checked,
  // not the values' types.
  for (const auto& [k, _] : obj.items())
    if (std::find(keys.begin(), keys.end(), k) == keys.end())
      return fail(where, "unknown field \"" + k + "\"");
  return {};
}

// Order and duplicates are kept. A missing optional list and an empty one give the same result,
// and `required` demands only that the key is present, so a caller that needs an entry must test
// for emptiness itself.
fw::Result<std::vector<std::string>> string_list(const Json& obj, const char* key,
                                                 std::string_view where, bool required) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return fail(where, std::string("missing list \"") + key + "\"");
    return out;
  }
  if (!it->is_array()) return fail(where, std::string("\"") + key + "\" must be a list of texts");
  for (const auto& v : *it) {
    if (!v.is_string()) return fail(where, std::string("\"") + key + "\" must be a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The pointer leads into the caller's vector, so it must not be kept across a push_back there.
// Null means that the kind is not listed.
const HostSetting* find_host(const std::vector<HostSetting>& hosts, std::string_view kind) {
  for (const auto& h : hosts)
    if (h.kind == kind) return &h;
  return nullptr;
}

// Replaces "${kind}" by the host table's value. A placeholder stands either
// for a whole origin or, after "*.", for a domain.
fw::Result<std::string> substitute_hosts(std::string_view pattern,
                                         const std::vector<HostSetting>& hosts,
                                         std::string_view where) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = pattern.find("${", pos);
    if (open == std::string_view::npos) break;
    size_t close = pattern.find('}', open);
    if (close == std::string_view::npos)
      return fail(where, "unclosed host placeholder in \"" + std::string(pattern) + "\"");
    // The name lies between the two characters "${" and the brace: for "${ab}", open is 0 and
    // close is 4, which gives 2 characters from position 2.
    std::string kind(pattern.substr(open + 2, close - open - 2));
    const HostSetting* h = find_host(hosts, kind);
    if (h == nullptr) return fail(where, "no host of kind \"" + kind + "\" in the host table");
    // An origin must be the entire pattern, so "${api}/x" is refused even if api is an origin. An
    // entry of shape Host fits neither rule and cannot be substituted at all.
    bool whole = open == 0 && close + 1 == pattern.size();
    bool after_wildcard = open >= 2 && pattern.substr(open - 2, 2) == "*.";
    if (whole && h->shape != HostShape::Origin)
      return fail(where, "\"" + kind + "\" is not an origin, so it cannot stand alone");
    if (!whole && !(after_wildcard && h->shape == HostShape::Domain))
      return fail(where, "\"" + kind + "\" must be a domain written after \"*.\"");
    out.append(pattern.substr(pos, open - pos));
    out += h->value;
    // Scanning goes on after the placeholder in the pattern, not in the output, so an inserted
    // value is never searched for placeholders itself.
    pos = close + 1;
  }
  // Copies the tail after the last placeholder, or the whole pattern if it has none.
  out.append(pattern.substr(pos));
  return out;
}

// Both errors already name the file, so compile_files passes them on without adding a prefix.
fw::Result<Json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fw::err(file.string() + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = fw::parse_json(ss.str());
  if (!j) return fw::err(file.string() + ": not valid JSON");
  return *j;
}

}  // namespace

bool valid_permission_identifier(std::string_view id) {
  size_t colon = id.find(':');
  if (colon == std::string_view::npos) return valid_identifier_part(id);
  // A second colon is refused: "core:default" splits into two valid parts, "a:b:c" fails here, and
  // ":x" fails below on its empty first part.
  if (id.find(':', colon + 1) != std::string_view::npos) return false;
  return valid_identifier_part(id.substr(0, colon)) && valid_identifier_part(id.substr(colon + 1));
}

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

fw::Result<std::string> normalise_pattern(std::string_view pattern) {
  size_t sep = pattern.find("://");
  if (sep == std::string_view::npos)
    return fw::err("\"" + std::string(pattern) + "\" is not a scheme://host pattern");
  // The search starts behind "://", otherwise its own slashes would count as the start of the
  // path.
  size_t auth_end = pattern.find_first_of("/?#", sep + 3);
  std::string_view head = pattern.substr(0, auth_end);
  // substr throws when its start is npos, so a pattern that ends with the host needs its own case.
  std::string_view rest =
      auth_end == std::string_view::npos ? std::string_view{} : pattern.substr(auth_end);
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path.size());
  std::string_view query, fragment;
  if (!rest.empty() && rest.front() == '?') {
    size_t hash = rest.find('#');
    // For rest "?x#y", hash is 2, so the query is the 1 character "x", and "#y" remains for the
    // fragment.
    query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#') fragment = rest.substr(1);
  std::string out(head);
  out += (path.empty() || path == "/") ? std::string_view("/*") : path;
  out += '?';
  out += query.empty() ? std::string_view("*") : query;
  out += '#';
  out += fragment.empty() ? std::string_view("*") : fragment;
  return out;
}

// Returns the permissions in the manifest's order. The values of "name" and "description" are
// accepted but not read.
fw::Result<std::vector<Permission>> parse_manifest(const Json& manifest) {
  constexpr std::string_view where = "permission manifest";
  if (!manifest.is_object()) return fail(where, "must be an object");
  if (auto s = only_keys(manifest, {"name", "description", "permissions"}, where); !s)
    return fw::err(s.error());
  if (!manifest.contains("permissions") || !manifest["permissions"].is_array())
    return fail(where, "missing list \"permissions\"");
  std::vector<Permission> out;
  std::set<std::string> seen;
  for (const auto& p : manifest["permissions"]) {
    if (!p.is_object() || !p.contains("identifier") || !p["identifier"].is_string())
      return fail(where, "every permission needs a text \"identifier\"");
    Permission perm;
    perm.identifier = p["identifier"].get<std::string>();
    std::string at = std::string(where) + ", permission \"" + perm.identifier + "\"";
    if (auto s = only_keys(p, {"identifier", "description", "commands"}, at); !s)
      return fw::err(s.error());
    // Names with a colon are kept out of the manifest, because compile_capability treats them as
    // the framework's and never looks them up here.
    if (!valid_permission_identifier(perm.identifier) ||
        perm.identifier.find(':') != std::string::npos)
      return fail(at, "invalid permission identifier");
    if (!seen.insert(perm.identifier).second) return fail(at, "declared twice");
    if (!p.contains("commands") || !p["commands"].is_object())
      return fail(at, "needs an object \"commands\"");
    const Json& cmds = p["commands"];
    if (auto s = only_keys(cmds, {"allow", "deny"}, at); !s) return fw::err(s.error());
    // Either list may be left out and then reads as empty. The rule that exactly one command is
    // named is applied to both together below.
    auto allow = string_list(cmds, "allow", at, false);
    if (!allow) return fw::err(allow.error());
    auto deny = string_list(cmds, "deny", at, false);
    if (!deny) return fw::err(deny.error());
    perm.allow = std::move(*allow);
    perm.deny = std::move(*deny);
    // One command per permission, named after it.
    bool allows = perm.allow.size() == 1 && perm.deny.empty();
    // One allow and one deny together make both flags false, as do two empty lists or a list of
    // two, so each of these is refused.
    bool denies = perm.deny.size() == 1 && perm.allow.empty();
    if (!allows && !denies) return fail(at, "must allow or deny exactly one command");
    // A reference into perm, so it must not be used after perm is moved into the result.
    const std::string& cmd = allows ? perm.allow.front() : perm.deny.front();
    if (!valid_command_name(cmd)) return fail(at, "\"" + cmd + "\" is not a command name");
    // Allowing "open_tab" requires the name "allow-open-tab", and denying it "deny-open-tab". The
    // identifier therefore tells a reader of a capability exactly what it grants.
    std::string expected = (allows ? "allow-" : "deny-") + kebab(cmd);
    if (perm.identifier != expected) {
      std::string why = "a permission for " + cmd;
      why += " must be named " + expected;
      return fail(at, why);
    }
    out.push_back(std::move(perm));
  }
  return out;
}

// Works in two passes: the first checks each entry alone, the second checks the links between
// entries once all of them are known.
fw::Result<std::vector<HostSetting>> parse_hosts(const Json& hosts) {
  constexpr std::string_view where = "host table";
  if (!hosts.is_object()) return fail(where, "must be an object");
  if (auto s = only_keys(hosts, {"description", "hosts"}, where); !s) return fw::err(s.error());
  if (!hosts.contains("hosts") || !hosts["hosts"].is_array())
    return fail(where, "missing list \"hosts\"");
  std::vector<HostSetting> out;
  for (const auto& h : hosts["hosts"]) {
    // A missing field and one that is not a text both read as empty. The checks below refuse an
    // empty kind, shape or value, while within and note may be empty. The is_object test comes
    // first so that an entry of another type is not indexed.
    auto text = [&](const char* key) -> std::string {
      return h.is_object() && h.contains(key) && h[key].is_string() ? h[key].get<std::string>()
                                                                    : "";
    };
    HostSetting s;
    s.kind = text("kind");
    s.value = text("value");
    s.within = text("within");
    s.note = text("note");
    std::string shape = text("shape");
    std::string at = std::string(where) + ", kind \"" + s.kind + "\"";
    if (!h.is_object() || !valid_command_name(s.kind))
      return fail(at, "needs a lower-case \"kind\"");
    if (auto st = only_keys(h, {"kind", "shape", "value", "within", "note"}, at); !st)
      return fw::err(st.error());
    // Unique kinds make find_host unambiguous, both for placeholders and for "within".
    if (find_host(out, s.kind)) return fail(at, "listed twice");
    if (shape == "domain") {
      s.shape = HostShape::Domain;
    } else if (shape == "host") {
      s.shape = HostShape::Host;
    } else if (shape == "origin") {
      s.shape = HostShape::Origin;
    } else {
      return fail(at, "\"shape\" must be domain, host or origin");
    }
    if (s.shape == HostShape::Origin) {
      constexpr std::string_view https = "https://";
      // The prefix test must come first, because substr throws if the value is shorter than the
      // prefix. The DNS check on the remainder refuses ':' and '/', and so any port or path.
      if (!s.value.starts_with(https) ||
          !valid_dns_name(std::string_view(s.value).substr(https.size())))
        return fail(at, "an origin is https:// and a lower-case host, without port or path");
    } else if (!valid_dns_name(s.value)) {
      return fail(at, "\"" + s.value + "\" is not a lower-case domain name");
    }
    if (!s.within.empty() && s.shape != HostShape::Host)
      return fail(at, "only a host lies within a domain");
    out.push_back(std::move(s));
  }
  // Runs after the whole table is read, so that a host may name a domain listed further down.
  for (const auto& s : out) {
    if (s.within.empty()) continue;
    std::string at = std::string(where) + ", kind \"" + s.kind + "\"";
    const HostSetting* d = find_host(out, s.within);
    if (d == nullptr || d->shape != HostShape::Domain)
      return fail(at, "\"" + s.within + "\" is not a domain of the table");
    // The added dot forces a match at a label boundary: "shop.example.com" lies in "example.com",
    // but "myexample.com" does not, nor does the domain itself.
    if (!s.value.ends_with("." + d->value))
      return fail(at, "\"" + s.value + "\" does not lie in " + d->value);
  }
  return out;
}

fw::Result<CompiledCapability> compile_capability(
    const Json& cap, const std::vector<Permission>& manifest, const std::vector<HostSetting>& hosts,
    const std::vector<std::string>& framework_default) {
  if (!cap.is_object() || !cap.contains("identifier") || !cap["identifier"].is_string())
    return fw::err("capability: needs a text \"identifier\"");
  CompiledCapability out;
  out.identifier = cap["identifier"].get<std::string>();
  std::string where = "capability \"" + out.identifier + "\"";
  if (!valid_identifier_part(out.identifier) || out.identifier != kebab(out.identifier))
    return fail(where, "invalid capability identifier");
  if (auto s = only_keys(
          cap,
          {"identifier", "description", "local", "windows", "webviews", "remote", "permissions"},
          where);
      !s)
    return fw::err(s.error());

  // Without the key, local stays false, so local content has to be admitted explicitly.
  if (cap.contains("local")) {
    if (!cap["local"].is_boolean()) return fail(where, "\"local\" must be true or false");
    out.local = cap["local"].get<bool>();
  }
  auto windows = string_list(cap, "windows", where, false);
  if (!windows) return fw::err(windows.error());
  auto webviews = string_list(cap, "webviews", where, false);
  if (!webviews) return fw::err(webviews.error());
  for (const auto* list : {&*windows, &*webviews})
    for (const auto& label : *list)
      if (!valid_label(label)) return fail(where, "\"" + label + "\" is not a plain label");
  if (windows->empty() && webviews->empty()) return fail(where, "names no window and no webview");
  out.windows = std::move(*windows);
  out.webviews = std::move(*webviews);
  // Sorting makes the output independent of the order in the file. Repeated labels are kept.
  std::sort(out.windows.begin(), out.windows.end());
  std::sort(out.webviews.begin(), out.webviews.end());

  auto remote = string_list(cap, "remote", where, false);
  if (!remote) return fw::err(remote.error());
  for (const auto& written : *remote) {
    auto substituted = substitute_hosts(written, hosts, where);
    if (!substituted) return fw::err(substituted.error());
    auto normal = normalise_pattern(*substituted);
    if (!normal) return fail(where, normal.error());
    // The compiled form serves only as a check and is dropped. The text is what gets stored, and
    // build_grant_table compiles it again at start-up.
    auto compiled = fw::OriginPattern::compile(*normal);
    if (!compiled) return fail(where, compiled.error());
    out.patterns.push_back(std::move(*normal));
  }
  // render_cpp writes the contexts array without testing for emptiness, and C++ does not allow an
  // array of no elements, so at least one context must exist here.
  if (!out.local && out.patterns.empty())
    return fail(where, "admits neither local content nor a remote origin");

  auto permissions = string_list(cap, "permissions", where, true);
  if (!permissions) return fw::err(permissions.error());
  if (permissions->empty()) return fail(where, "grants no permission");
  // The set removes duplicates and sorts: a command that is granted both by "core:default" and by
  // a manifest permission appears once.
  std::set<std::string> commands;
  for (const auto& id : *permissions) {
    if (!valid_permission_identifier(id))
      return fail(where, "invalid permission identifier \"" + id + "\"");
    // Must be handled before the colon test below, which refuses any other grouped name.
    if (id == "core:default") {
      commands.insert(framework_default.begin(), framework_default.end());
      continue;
    }
    if (id.find(':') != std::string::npos) return fail(where, "unknown permission \"" + id + "\"");
    auto it = std::find_if(manifest.begin(), manifest.end(),
                           [&](const Permission& p) { return p.identifier == id; });
    if (it == manifest.end()) return fail(where, "unknown permission \"" + id + "\"");
    // The grant table has no denied list, so a deny would be silently lost.
    if (!it->deny.empty()) return fail(where, "\"" + id + "\" denies; the grant table only grants");
    commands.insert(it->allow.begin(), it->allow.end());
  }
  out.commands.assign(commands.begin(), commands.end());
  return out;
}

fw::Result<CompiledPolicy> compile_files(const std::filesystem::path& manifest_file,
                                         const std::filesystem::path& hosts_file,
                                         const std::vector<std::filesystem::path>& capability_files,
                                         const std::vector<std::string>& framework_default) {
  auto manifest_json = read_json(manifest_file);
  if (!manifest_json) return fw::err(manifest_json.error());
  auto manifest = parse_manifest(*manifest_json);
  if (!manifest) return fw::err(manifest_file.string() + ": " + manifest.error());
  auto hosts_json = read_json(hosts_file);
  if (!hosts_json) return fw::err(hosts_json.error());
  auto hosts = parse_hosts(*hosts_json);
  if (!hosts) return fw::err(hosts_file.string() + ": " + hosts.error());

  CompiledPolicy policy;
  // hosts is moved from here, so the loop below must pass policy.hosts to compile_capability.
  policy.hosts = std::move(*hosts);
  for (const auto& file : capability_files) {
    auto json = read_json(file);
    if (!json) return fw::err(json.error());
    auto cap = compile_capability(*json, *manifest, policy.hosts, framework_default);
    if (!cap) return fw::err(file.string() + ": " + cap.error());
    // Identifiers must be unique across all files. This also gives the sort below one definite
    // order, whatever order the files are passed in.
    for (const auto& other : policy.capabilities)
      if (other.identifier == cap->identifier)
        return fw::err(file.string() + ": capability \"" + cap->identifier +
                       "\" is declared twice");
    policy.capabilities.push_back(std::move(*cap));
  }
  std::sort(policy.capabilities.begin(), policy.capabilities.end(),
            [](const CompiledCapability& a, const CompiledCapability& b) {
              return a.identifier < b.identifier;
            });
  return policy;
}

// Only `file` is opened; `path` is copied into the result unchecked.
fw::Result<ScriptHash> script_hash(const std::string& path, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fw::err(file.string() + ": cannot be read");
  // Binary mode above keeps line endings as they are, since one changed byte would give another
  // hash. The extra parentheses stop the line from being read as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    return fw::err(file.string() + ": cannot be hashed");
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL.
  // For the 32 bytes of SHA-256 that is 4 * 11 + 1 = 45.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  // The returned length, 44 here, leaves out the NUL, so this cuts it off. Otherwise it would end
  // up inside the quoted text.
  b64.resize(static_cast<size_t>(n));
  return ScriptHash{path, "'sha256-" + b64 + "'"};
}

}  // namespace context::gen

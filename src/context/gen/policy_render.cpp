// Writes the compiled policy, the host table and the script hashes as C++
// constant data (the definitions behind context/generated.h).

#include <cstdio>

#include "context/gen/policy_compiler.h"

namespace context::gen {
namespace {

// A C++ string literal; every byte outside printable ASCII as a fixed-width
// octal escape, so no escape can swallow the character after it.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string shape_name(HostShape s) {
  switch (s) {
    case HostShape::Domain:
      return "domain";
    case HostShape::Host:
      return "host";
    case HostShape::Origin:
      return "origin";
  }
  return "domain";
}

// An array of texts named `name`, or nothing when empty (the span stays empty).
void text_array(std::string& out, const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += "constexpr std::string_view " + name + "[] = {\n";
  for (const auto& s : items) out += "    " + literal(s) + ",\n";
  out += "};\n";
}

std::string span_of(const std::string& name, bool empty) { return empty ? "{}" : name; }

}  // namespace

std::string render_cpp(const CompiledPolicy& policy, const std::vector<ScriptHash>& hashes) {
  std::string out =
      "// Generated from capabilities/ and ui/ by zav-context-gen; do not edit.\n"
      "#include \"context/generated.h\"\n\n"
      "namespace context::generated {\n"
      "namespace {\n\n";
  for (size_t i = 0; i < policy.capabilities.size(); ++i) {
    const auto& c = policy.capabilities[i];
    std::string p = "k" + std::to_string(i);
    out += "// " + c.identifier + "\n";
    text_array(out, p + "Windows", c.windows);
    text_array(out, p + "Webviews", c.webviews);
    text_array(out, p + "Commands", c.commands);
    out += "constexpr GrantContext " + p + "Contexts[] = {\n";
    if (c.local) out += "    {true, {}},\n";
    for (const auto& pat : c.patterns) out += "    {false, " + literal(pat) + "},\n";
    out += "};\n\n";
  }
  out += "constexpr Capability kCapabilities[] = {\n";
  for (size_t i = 0; i < policy.capabilities.size(); ++i) {
    const auto& c = policy.capabilities[i];
    std::string p = "k" + std::to_string(i);
    out += "    {" + literal(c.identifier) + ", ";
    out += span_of(p + "Windows", c.windows.empty()) + ", ";
    out += span_of(p + "Webviews", c.webviews.empty()) + ", ";
    out += p + "Contexts, ";
    out += span_of(p + "Commands", c.commands.empty()) + "},\n";
  }
  out += "};\n\nconstexpr Host kHosts[] = {\n";
  for (const auto& h : policy.hosts)
    out += "    {" + literal(h.kind) + ", " + literal(shape_name(h.shape)) + ", " +
           literal(h.value) + ", " + literal(h.within) + "},\n";
  out += "};\n\nconstexpr ScriptHash kScriptHashes[] = {\n";
  for (const auto& s : hashes) out += "    {" + literal(s.path) + ", " + literal(s.source) + "},\n";
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const Capability> capabilities() { return kCapabilities; }\n"
      "std::span<const Host> hosts() { return kHosts; }\n"
      "std::span<const ScriptHash> script_hashes() { return kScriptHashes; }\n\n"
      "}  // namespace context::generated\n";
  return out;
}

}  // namespace context::gen

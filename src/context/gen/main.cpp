// zav-context-gen: compiles capabilities/ (with the host table and the
// permission manifest) and the script hashes of ui/ into a C++ source file.
// Any invalid identifier, label, host or pattern fails the build here.
//
//   zav-context-gen --out FILE --manifest FILE --hosts FILE
//                   [--hash PATH=FILE]... CAPABILITY.json...

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "context/gen/policy_compiler.h"
#include "framework/acl.h"

int main(int argc, char** argv) {
  std::filesystem::path out, manifest, hosts;
  std::vector<std::filesystem::path> capabilities;
  std::vector<std::pair<std::string, std::filesystem::path>> hashes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zav-context-gen: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--out") {
      out = value();
    } else if (arg == "--manifest") {
      manifest = value();
    } else if (arg == "--hosts") {
      hosts = value();
    } else if (arg == "--hash") {
      std::string v = value();
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "zav-context-gen: --hash takes PATH=FILE\n");
        return 2;
      }
      hashes.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      capabilities.emplace_back(arg);
    }
  }
  if (out.empty() || manifest.empty() || hosts.empty() || capabilities.empty()) {
    std::fprintf(stderr,
                 "usage: zav-context-gen --out FILE --manifest FILE --hosts FILE [--hash "
                 "PATH=FILE]... CAPABILITY.json...\n");
    return 2;
  }

  auto policy =
      context::gen::compile_files(manifest, hosts, capabilities, fw::framework_commands());
  if (!policy) {
    std::fprintf(stderr, "zav-context-gen: %s\n", policy.error().c_str());
    return 1;
  }
  std::vector<context::gen::ScriptHash> computed;
  for (const auto& [path, file] : hashes) {
    auto h = context::gen::script_hash(path, file);
    if (!h) {
      std::fprintf(stderr, "zav-context-gen: %s\n", h.error().c_str());
      return 1;
    }
    computed.push_back(std::move(*h));
  }
  std::string text = context::gen::render_cpp(*policy, computed);

  // Write beside, then rename: a failed run never leaves half a file behind.
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      std::fprintf(stderr, "zav-context-gen: cannot write %s\n", tmp.string().c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "zav-context-gen: cannot write %s: %s\n", out.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}

// The plain read relay the fill scripts use (server_get) and the agent's
// seat language.
#include "cockpit/relay.h"

#include "base/text.h"
#include "cockpit/http_client.h"
#include "cockpit/services.h"
#include "framework/env.h"
#include "framework/process.h"

namespace cockpit {

fw::Result<std::string> server_get_curl(const std::string& address, const std::string& program) {
  fw::ProcessOptions opts;
  opts.capture_stdout = true;
  opts.max_output = kMaxAnswerBytes;
  opts.timeout = std::chrono::seconds(15);  // curl stops itself at 5 s
  // The address goes on a pipe: its query can hold client data.
  auto config = curl_config(address, {});
  if (!config) return fw::err(config.error());
  opts.stdin_data = std::move(*config);
  auto run = fw::run_process({program, "-s", "-g", "--proto", "=http,https", "--max-time", "5", "-K", "-"}, opts);
  if (!run) return fw::err(run.error());
  // A cut answer handed back as if whole would be read as the full text.
  if (run->out_truncated)
    return fw::err("the answer is larger than the shell accepts (more than " +
                   std::to_string(kMaxAnswerBytes) + " bytes)");
  if (auto bad = base::first_invalid_utf8(run->out))
    return fw::err("the answer is not valid UTF-8 (at byte " + std::to_string(*bad) + ")");
  return std::move(run->out);
}

std::string seat_lang() {
  auto answer = http_call("GET", "/api/agent-settings", std::nullopt, {}, 8);
  if (!answer || answer->status < 200 || answer->status > 299) return {};
  auto parsed = fw::parse_json(answer->body);
  if (!parsed || !parsed->is_object()) return {};
  auto s = parsed->find("settings");
  if (s == parsed->end() || !s->is_object()) return {};
  auto lang = s->find("uiLanguage");
  if (lang == s->end() || !lang->is_string()) return {};
  const std::string& v = lang->get_ref<const std::string&>();
  return v == "en" || v == "es" ? v : std::string();
}

}  // namespace cockpit

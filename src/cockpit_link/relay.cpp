// The plain read relay the fill scripts use (server_get) and the agent's
// seat language.
#include "cockpit_link/relay.h"

#include "base/curl_request.h"
#include "base/text.h"
#include "cockpit_link/http_client.h"
#include "cockpit_link/services.h"

namespace cockpit_link {

fw::Result<std::string> server_get_curl(const std::string& address, const std::string& program,
                                        std::chrono::seconds limit) {
  // The address goes on a pipe: its query can hold client data.
  const base::CurlRequest request{.program = program, .url = address, .max_time = limit};
  auto config = base::curl_config(request);
  if (!config) return fw::err(config.error());
  // curl stops itself at its limit; the backstop is for a curl that hangs.
  auto run = base::run_curl(request, std::move(*config),
                            {.max_body = kMaxAnswerBytes, .backstop = 3 * limit});
  if (!run) return fw::err(run.error());
  // A cut answer handed back as if whole would be read as the full text.
  if (run->over_cap)
    return fw::err("the answer is larger than the shell accepts (more than " +
                   std::to_string(kMaxAnswerBytes) + " bytes)");
  if (auto bad = base::first_invalid_utf8(run->body))
    return fw::err("the answer is not valid UTF-8 (at byte " + std::to_string(*bad) + ")");
  return std::move(run->body);
}

std::string seat_lang(fw::App& app) {
  auto answer = http_call(app, "GET", "/api/agent-settings", std::nullopt, {}, 8);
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

}  // namespace cockpit_link

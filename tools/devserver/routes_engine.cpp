// The fill engine as the product server delivers it: GET /api/fill/engine
// answers a small engine of our own (every file name the loaders ask for; the
// content files fill the field of the fill portal page and report it), or the
// error answer of each cause, as a test sets it with /__test/engine. The fill
// portal page at /fill/portal holds a field and a frame of the other
// loopback name (127.0.0.1 under localhost, and back) with a field of its own.
#include "devserver/routes_engine.h"

#include "devserver/routes.h"

#include <array>
#include <string_view>

namespace devserver {

namespace {

// Where the current answer is kept: a test file of the server's state, so a
// reset forgets it.
constexpr const char* kModeFile = "engine/mode.json";

// Every engine file a loader group names.
constexpr std::array<std::string_view, 41> kEngineFiles = {"carrier-detect.js",
                                                           "framework-hand.js",
                                                           "fieldmap.nationallife.js",
                                                           "options.nationallife.js",
                                                           "profile.nationallife.js",
                                                           "i18n.js",
                                                           "airescue.js",
                                                           "content.js",
                                                           "capture.carrier-core.js",
                                                           "capture.nationallife.js",
                                                           "fieldmap.mutualofomaha.js",
                                                           "options.mutualofomaha.js",
                                                           "profile.mutualofomaha.js",
                                                           "content.mutualofomaha.js",
                                                           "capture.mutualofomaha.js",
                                                           "fieldmap.part2.nationallife.js",
                                                           "content.part2.nationallife.js",
                                                           "fieldmap.ais.nationallife.js",
                                                           "content.ais.nationallife.js",
                                                           "capture.ais.nationallife.js",
                                                           "fieldmap.ais.mutualofomaha.js",
                                                           "content.ais.mutualofomaha.js",
                                                           "capture.ais.mutualofomaha.js",
                                                           "fieldmap.illustration.nationallife.js",
                                                           "content.illustration.nationallife.js",
                                                           "capture.illustration.nationallife.js",
                                                           "capture.fg.js",
                                                           "capture.americo.js",
                                                           "content.illustration.fg.js",
                                                           "content.illustration.moo.js",
                                                           "press-law.americo.js",
                                                           "content.illustration.americo.js",
                                                           "fieldmap.americo.js",
                                                           "content.americo.js",
                                                           "content.entry.illustration.js",
                                                           "fieldmap.fg.js",
                                                           "fieldmap.fg.signing.js",
                                                           "fg-illustration-upload.js",
                                                           "content.fg.js",
                                                           "fieldmap.dirirovura.js",
                                                           "content.dirirovura.js"};

// The files that fill: the National Life content runs on the local hosts in
// every frame, the FireLight one wherever the test's host table puts it.
bool fills(std::string_view name) { return name == "content.js" || name == "content.fg.js"; }

std::string quoted(std::string_view text) { return fw::dump_json(fw::Json(std::string(text))); }

// Each file notes that it ran; a filling file also fills the field once and
// reports what it did. `var` only, so a file evaluated by several loaders of
// one frame never redeclares.
std::string engine_file(std::string_view name) {
  std::string out = "var __zavTestEngineRuns=(window.__zavTestEngineRuns||[]).concat([" +
                    quoted(name) + "]);window.__zavTestEngineRuns=__zavTestEngineRuns;";
  if (fills(name))
    out +=
        "(function(){var f=document.getElementById('zav-fill-target');if(!f||f.value)return;"
        "f.value='filled by the engine';f.dispatchEvent(new Event('input',{bubbles:true}));"
        "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
        "body:JSON.stringify({kind:'engine-filled',file:" +
        quoted(name) +
        ",href:location.href,top:window.top===window,value:f.value})}).catch(function(){});})();";
  return out;
}

fw::Json engine_files() {
  fw::Json files = fw::Json::object();
  for (auto name : kEngineFiles) files[std::string(name)] = engine_file(name);
  return files;
}

fw::Json mode(const State& state) {
  if (auto text = state.file(kModeFile))
    if (auto j = fw::parse_json(*text); j && j->is_object()) return *j;
  return fw::Json::object();
}

void record(const Incoming& in, State& state) {
  fw::Json headers = fw::Json::object();
  for (const auto& [name, value] : in.request.headers) headers[name] = value;
  state.product().record_request({{"method", in.request.method},
                                  {"path", in.path},
                                  {"query", fw::Json::object()},
                                  {"headers", headers},
                                  {"body_len", in.request.body.size()}});
}

// The engine, or the answer the test asked for. `refuse` "curl" answers 401
// to the shell's own requests only (its curl user agent), so the cockpit
// page's request is the one that gets the engine; `key` answers 401 to a
// request without that access key.
Response engine(const Incoming& in, State& state) {
  record(in, state);
  const fw::Json m = mode(state);
  const std::string refuse = m.value("refuse", "");
  const std::string key = m.value("key", "");
  if (refuse == "curl" && in.request.header("user-agent").starts_with("curl/"))
    return Response::json(401, R"({"error":"sign in first"})");
  if (!key.empty() && in.request.header("x-zav-access") != key)
    return Response::json(401, R"({"error":"access key rejected"})");

  const std::string answer = m.value("answer", "engine");
  if (answer == "auth") return Response::json(401, R"({"error":"sign in first"})");
  if (answer == "forbidden") return Response::json(403, R"({"error":"not for this seat"})");
  if (answer == "service") return Response::text(502, "Bad Gateway\n");
  if (answer == "notjson") return Response::text(200, "<html>maintenance</html>");
  if (answer == "nofiles") return Response::json(200, R"({"ok":true})");
  if (answer == "nullfiles")
    return Response::json(200, R"({"files":null,"data":{"files":{"a.js":"1"}}})");
  if (answer == "empty") return Response::text(204, "");
  if (answer == "drop") return Response::dropped();
  if (answer == "nested")
    return Response::json(200, fw::dump_json(fw::Json{{"data", {{"files", engine_files()}}}}));
  if (answer == "missing") {
    fw::Json files = engine_files();
    files.erase("content.js");
    return Response::json(200, fw::dump_json(fw::Json{{"files", files}}));
  }
  return Response::json(200, fw::dump_json(fw::Json{{"files", engine_files()}}));
}

// /__test/engine?answer=A&refuse=R&key=K: how the next engine requests are
// answered; no parameter at all puts the engine back.
Response set_mode(const Incoming& in, State& state) {
  set_engine_answer(state, in.param("answer"), in.param("refuse"), in.param("key"));
  return Response::json(200, state.file(kModeFile).value_or("{}"));
}

// The other loopback name of the same server, for a frame of another origin.
std::string other_origin(const Incoming& in) {
  std::string host = in.request.header("host");
  const auto colon = host.rfind(':');
  const std::string port = colon == std::string::npos ? "" : host.substr(colon);
  const bool on_localhost = host.starts_with("localhost");
  return std::string("http://") + (on_localhost ? "127.0.0.1" : "localhost") + port;
}

constexpr std::string_view kFieldPage =
    "<!doctype html><meta charset=utf-8><title>@TITLE@</title>"
    "<style>body{background:#e9f1e4;font:16px sans-serif;margin:0;padding:40px}</style>"
    "<h1>@TITLE@</h1><label>Client <input id=zav-fill-target name=client></label>";

std::string engine_page(std::string_view title, std::string_view rest) {
  std::string out(kFieldPage);
  for (std::size_t at; (at = out.find("@TITLE@")) != std::string::npos;) out.replace(at, 7, title);
  return out + std::string(rest);
}

Response portal(const Incoming& in, State&) {
  return Response::html(engine_page("devserver fill portal",
                                    "<p><iframe id=zav-fill-frame width=600 height=200 src=\"" +
                                        other_origin(in) + "/fill/frame\"></iframe>"));
}

Response frame(const Incoming&, State&) {
  return Response::html(engine_page("devserver fill frame", ""));
}

}  // namespace

void set_engine_answer(State& state, const std::string& answer, const std::string& refuse,
                       const std::string& key) {
  fw::Json m = fw::Json::object();
  if (!answer.empty()) m["answer"] = answer;
  if (!refuse.empty()) m["refuse"] = refuse;
  if (!key.empty()) m["key"] = key;
  state.set_file(kModeFile, fw::dump_json(m));
}

void add_engine_routes(RouteTable& table) {
  table.add("GET", "/api/fill/engine", engine);
  table.add("GET", "/__test/engine", set_mode);
  table.add("POST", "/__test/engine", set_mode);
  table.add("GET", "/fill/portal", portal);
  table.add("GET", "/fill/frame", frame);
}

}  // namespace devserver

// The product server's /api/ paths that the portal pages' background
// messages reach, each with the answer a sound server gives, or the answer a
// test scripted for its method and path (POST /__test/product/answer, or
// Product::set_answer in process). Every request is recorded with its
// method, path, query, headers and body.
#include "devserver/product.h"
#include "devserver/routes.h"

#include <array>

namespace devserver {

namespace {

// Answers a fixed table of API paths: each row becomes a handler that first records the request in
// the state's product, then asks that product for a scripted answer, and falls back to the row's
// JSON with status 200. Scripts arrive through /__test/product/answer and are held in the same
// product, so one has to be set before the request it is meant for. The probe page drives messages
// from the browser side and posts the collected replies to /__test/report.
constexpr std::size_t kBodyKept = std::size_t{256} * 1024;

struct Default {
  const char* method;
  const char* path;
  const char* body;
};

// The size must match the rows: an extra row does not compile, while a missing one would leave an
// entry of null pointers that registration would still read.
constexpr std::array<Default, 18> kDefaults{{
    {"GET", "/api/maps/mutualofomaha", R"({"carrier":"mutualofomaha","fields":[]})"},
    {"GET", "/api/maps/nationallife", R"({"carrier":"nationallife","fields":[]})"},
    {"GET", "/api/fields", R"({"fields":{},"updatedAt":0})"},
    {"GET", "/api/confirmation-state", R"({"confirmed":false})"},
    {"POST", "/api/extract-fields", R"({"fields":{},"ok":true})"},
    {"POST", "/api/agent-correction", R"({"ok":true})"},
    {"GET", "/api/find-doctor", R"({"doctors":[]})"},
    {"POST", "/api/walk/record", R"({"ok":true})"},
    {"POST", "/api/carrier-agent/harvest", R"({"ok":true})"},
    {"POST", "/api/illustration-outcome", R"({"ok":true})"},
    {"POST", "/api/pipeline/status", R"({"ok":true})"},
    {"POST", "/api/rescue/report", R"({"ok":true})"},
    {"POST", "/api/rescue", R"({"ok":true,"plan":[]})"},
    {"POST", "/api/ais-capture", R"({"id":"capture-1","ok":true})"},
    {"POST", "/api/carrier-submit/fg-illustration", R"({"ok":true})"},
    {"GET", "/api/orchestrate/job", R"({"job":null})"},
    {"GET", "/api/portal/focus/claim", R"({"focus":false})"},
    {"GET", "/api/fill/start/claim", R"({"start":false})"},
}};

void record_with_body(const Incoming& in, State& state) {
  fw::Json headers = fw::Json::object();
  // Assignment by name means a repeated header keeps just its last value.
  for (const auto& [name, value] : in.request.headers) headers[name] = value;
  fw::Json query = fw::Json::object();
  for (const auto& [k, v] : in.params) query[k] = v;
  const std::string& body = in.request.body;
  // body_len is the full size even when the body is cut: a 300000-byte body is recorded with
  // body_len 300000 and its first 262144 bytes.
  state.product().record_request(
      {{"method", in.request.method},
       {"path", in.path},
       {"query", query},
       {"target", in.request.target},
       {"headers", headers},
       {"body_len", body.size()},
       {"body", body.size() <= kBodyKept ? body : body.substr(0, kBodyKept)}});
}

Response scripted(const ScriptedAnswer& a) {
  // Checked first, because a dropped answer makes the scripted status, body and delay irrelevant.
  if (a.drop) return Response::dropped();
  Response r{.status = a.status, .content_type = a.content_type, .body = a.body};
  r.delay = a.delay;
  return r;
}

Handler serve(const Default& d) {
  // The row is captured by value, so the handler does not depend on the caller's reference.
  return [d](const Incoming& in, State& state) {
    // Recording comes before the lookup, so requests that end up dropped or refused are still on
    // record.
    record_with_body(in, state);
    // Looked up on every request, under the row's own method and path, so a new script takes
    // effect without registering the route again.
    if (auto a = state.product().answer(d.method, d.path)) return scripted(*a);
    return Response::json(200, d.body);
  };
}

// /__test/product/answer?method=GET&path=/api/fields&status=500&type=html&drop=1&ms=N
// with the answer's body as the request body; ms: answered after N ms.
Response set_answer(const Incoming& in, State& state) {
  ScriptedAnswer a;
  a.body = in.request.body;
  const std::string status = in.param("status");
  if (!status.empty()) {
    try {
      // std::stoi throws both for text without a leading number and for a value out of int range;
      // either ends in the bad request below.
      a.status = std::stoi(status);
    } catch (...) {
      return bad_request("status is no number");
    }
  }
  const std::string type = in.param("type");
  // Other values of type leave the default content type of ScriptedAnswer in place.
  if (type == "html") a.content_type = "text/html";
  if (type == "text") a.content_type = "text/plain";
  a.drop = in.param("drop") == "1";
  if (const std::string ms = in.param("ms"); !ms.empty()) {
    try {
      a.delay = std::chrono::milliseconds(std::stoi(ms));
    } catch (...) {
      return bad_request("ms is no number");
    }
  }
  // A script for a POST route has to name its method: path=/api/rescue alone is stored under GET,
  // while that route looks under POST.
  const std::string method = in.param("method").empty() ? "GET" : in.param("method");
  if (in.param("path").empty()) return bad_request("path is missing");
  // Stored last, so a request rejected above leaves the earlier script untouched.
  state.product().set_answer(method, in.param("path"), std::move(a));
  return Response::json(200, R"({"ok":true})");
}

// A portal page that sends the messages of its query's `types` (comma
// separated; "zav-get-maps" carries carrier "moo") through the page API one
// after another and reports every reply as {kind: "bg-replies", replies}.
constexpr const char* kProbePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Messages probe</title></head><body><p>probe</p><script>
(function () {
  var types = (new URLSearchParams(location.search).get('types') || '').split(',');
  var replies = [];
  function report(r) {
    return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(r) });
  }
  function next(i) {
    if (i >= types.length) return report({ kind: 'bg-replies', page: location.href, replies: replies });
    var msg = { type: types[i], carrier: 'moo', payload: { step: i } };
    window.__SHELL__.core.invoke('bg_message', { msg: msg }).then(function (reply) {
      replies.push({ type: types[i], reply: reply === undefined ? null : reply });
      next(i + 1);
    }, function (e) {
      replies.push({ type: types[i], error: String(e) });
      next(i + 1);
    });
  }
  function start() {
    if (!window.__SHELL__) return setTimeout(start, 100);
    next(0);
  }
  start();
})();
</script></body></html>)HTML";

}  // namespace

void add_message_routes(RouteTable& table) {
  for (const auto& d : kDefaults) table.add(d.method, d.path, serve(d));
  table.add("POST", "/__test/product/answer", set_answer);
  // The page polls every 100 ms until window.__SHELL__ exists, then sends each message after the
  // previous one has settled. Failures are collected too, so replies stay in the order of types.
  // Without types, splitting the empty string still gives one entry, so one message with an empty
  // type is sent.
  table.add("GET", "/messages/probe",
            [](const Incoming&, State&) { return Response::html(kProbePage); });
}

}  // namespace devserver

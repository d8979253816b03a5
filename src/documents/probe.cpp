/*
 * Decodes a page's probe report from JSON and passes it on. read_probe takes either an object with
 * named fields or an array in the order kind, ok, detail, and stops at the first fault.
 * probe_report then bounds the size, prints a line when debugging is on, stores a companion page
 * in the shared FGREAD2 state, and finally logs the probe and emits it to the cockpit.
 */
#include "documents/probe.h"

#include "base/evlog.h"
#include "base/heard.h"
#include "base/value_errors.h"
#include "dock/services.h"
#include "documents/companion.h"
#include "documents/road_state.h"
#include "documents/state.h"
#include "framework/env.h"
#include "zav_documents_scripts.h"

#include <cstdio>

namespace documents {

namespace {

fw::Error type_error(const fw::Json& v, const char* expected) {
  return base::invalid_type(v, expected, base::FoundAs::Number);
}

// Puts the key in front of the type error; the array form has no keys and reports the bare error.
fw::Error field_error(const std::string& key, const fw::Json& v, const char* expected) {
  return fw::err(base::in_field(key, type_error(v, expected).text));
}

// Wrong types are reported during the walk, before any missing field: {"ok": 1} complains about
// the type of `ok`, not about the absent `kind`. Unknown keys are ignored.
fw::Result<Probe> from_object(const fw::Json& v) {
  Probe p;
  bool has_kind = false, has_ok = false, has_detail = false;
  // Sorted key order: detail, kind, ok.
  for (const auto& [key, field] : v.items()) {
    if (key == "detail") {
      if (!field.is_string()) return field_error(key, field, "a string");
      p.detail = field.get<std::string>();
      has_detail = true;
    } else if (key == "kind") {
      if (!field.is_string()) return field_error(key, field, "a string");
      p.kind = field.get<std::string>();
      has_kind = true;
    } else if (key == "ok") {
      if (!field.is_boolean()) return field_error(key, field, "a boolean");
      p.ok = field.get<bool>();
      has_ok = true;
    }
  }
  // Missing fields are named in the order kind, ok, detail, which is not the order of the walk: an
  // empty object reports `kind`.
  if (!has_kind) return base::missing_field("kind");
  if (!has_ok) return base::missing_field("ok");
  if (!has_detail) return base::missing_field("detail");
  return p;
}

// Each element's type is checked before the next length test, so [5] fails on the type of the kind
// and ["a"] on a length of 1. Surplus elements matter only after three good ones: ["a", true, "b",
// 0] fails with length 4.
fw::Result<Probe> from_array(const fw::Json& v) {
  auto short_of = [](std::size_t n) {
    return base::invalid_length(n, "struct Probe with 3 elements");
  };
  Probe p;
  if (v.empty()) return short_of(0);
  if (!v[0].is_string()) return type_error(v[0], "a string");
  p.kind = v[0].get<std::string>();
  if (v.size() < 2) return short_of(1);
  if (!v[1].is_boolean()) return type_error(v[1], "a boolean");
  p.ok = v[1].get<bool>();
  if (v.size() < 3) return short_of(2);
  if (!v[2].is_string()) return type_error(v[2], "a string");
  p.detail = v[2].get<std::string>();
  if (v.size() > 3) return base::invalid_length(v.size(), "3 elements in sequence");
  return p;
}

// Counts bytes and never cuts: "abc" at width 5 gains two blanks, while a longer text stays whole
// and shifts what follows it.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

// Any other JSON type, null included, is a type error.
fw::Result<Probe> read_probe(const fw::Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return type_error(value, "struct Probe");
}

std::string probe_debug_line(const Probe& probe) {
  return "[probe] " + padded(probe.kind, 14) + " ok=" + padded(probe.ok ? "true" : "false", 5) +
         " " + probe.detail;
}

std::string clock_probe_script() {
  return std::string(fw::embedded_text(zav_documents_scripts(), "clock_probe.js"));
}

namespace command {

fw::Result<fw::Json> probe_report(fw::App& app, const fw::Caller& caller, const Probe& probe) {
  // The cockpit hears every report: none may be larger than a page may send.
  if (probe.detail.size() + probe.kind.size() > base::kMaxHeardBytes)
    return fw::err(base::too_large_to_hear_text("the probe"));
  if (fw::env_get("ZAV_DEBUG")) {
    // Written by length, so a NUL byte in the detail does not end the line early; the flush makes
    // it appear at once even when stdout is a pipe.
    const std::string line = probe_debug_line(probe) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // Only the companion's own reports move the road: a dock page naming the
  // kind must not end a road's wait with a page of its choosing.
  if (probe.kind == "fgread2-page" && caller.webview == kCompanionLabel) {
    // The page and its number change under one lock, so a reader holding that lock never sees a
    // new number with the old page.
    auto s = state(app).FGREAD2.lock();
    auto parsed = fw::parse_json(probe.detail);
    // A detail that is not JSON becomes an empty object and the number still rises, so the report
    // counts as a new page.
    s->page = parsed ? std::move(*parsed) : fw::Json::object();
    s->page_seq += 1;
  }
  base::evlog("probe", {{"detail", probe.detail}, {"kind", probe.kind}, {"ok", probe.ok}});
  // Keeps the members in the order they are added, kind, ok, detail, where a plain fw::Json would
  // sort them.
  fw::OrderedJson payload;
  payload["kind"] = probe.kind;
  payload["ok"] = probe.ok;
  payload["detail"] = probe.detail;
  // Its detail can carry page markup: the cockpit alone hears it.
  app.emit("probe", payload, dock::cockpit_page, fw::EventKind::Message, caller.webview);
  return fw::Json(nullptr);
}

}  // namespace command

}  // namespace documents

#include "input/page_target.h"

#include "base/text.h"

#include <future>

namespace input {

namespace {

// Describes an element; descends into frames of the same origin.
constexpr const char* kDescribe =
    "function d(e){if(!e)return null;var t=e.tagName?e.tagName.toLowerCase():'';"
    "return {tag:t,type:t==='input'?String(e.type||'').toLowerCase():'',"
    "autocomplete:String(e.getAttribute&&e.getAttribute('autocomplete')||'').toLowerCase(),"
    "editable:!!e.isContentEditable};}"
    "function inner(e){try{return e&&(e.tagName==='IFRAME'||e.tagName==='FRAME')?e.contentDocument:null;}"
    "catch(_){return null;}}";

}  // namespace

std::string element_at_script(double x, double y) {
  return std::string("(function(x,y){") + kDescribe +
         "var doc=document,e=doc.elementFromPoint(x,y);"
         "for(var i=0;i<8&&e;i++){var f=inner(e);if(!f)break;var r=e.getBoundingClientRect();"
         "x-=r.left+e.clientLeft;y-=r.top+e.clientTop;doc=f;e=doc.elementFromPoint(x,y);}"
         "return d(e);})(" +
         fw::dump_json(fw::Json(x)) + "," + fw::dump_json(fw::Json(y)) + ")";
}

std::string focused_element_script() {
  return std::string("(function(){") + kDescribe +
         "var e=document.activeElement;"
         "for(var i=0;i<8&&e;i++){var f=inner(e);if(!f)break;e=f.activeElement;}"
         "return d(e);})()";
}

std::optional<PageElement> ask_page(fw::App& app, const std::shared_ptr<fw::Webview>& view, const std::string& script,
                                    std::chrono::milliseconds timeout) {
  if (!view) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<fw::Json>>>();
  auto got = answer->get_future();
  // The promise is set once: by the page's answer, or empty when the job or
  // the evaluation is dropped unanswered.
  auto once = std::make_shared<std::once_flag>();
  auto settle = [answer, once](std::optional<fw::Json> v) {
    std::call_once(*once, [&] { answer->set_value(std::move(v)); });
  };
  bool posted = app.post_to_main([view, script, settle] {
    if (view->closed()) return settle(std::nullopt);
    view->eval_with_result(script, [settle](fw::Result<fw::Json> r) {
      settle(r ? std::optional<fw::Json>(*r) : std::nullopt);
    });
  });
  if (!posted || got.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  auto v = got.get();
  if (!v) return std::nullopt;
  PageElement e;
  if (v->is_object()) {
    e.tag = v->value("tag", "");
    e.type = v->value("type", "");
    e.autocomplete = v->value("autocomplete", "");
    e.editable = v->value("editable", false);
  } else if (!v->is_null()) {
    return std::nullopt;
  }
  return e;
}

bool is_form_field(const PageElement& e) {
  if (e.editable || e.tag == "textarea" || e.tag == "select") return true;
  if (e.tag != "input") return false;
  return e.type != "button" && e.type != "submit" && e.type != "reset" && e.type != "image" && e.type != "hidden";
}

std::optional<std::string> typing_refused(const PageElement& e) {
  if (e.tag == "input" && e.type == "password") return std::string("a password is never typed by machine");
  if (base::contains(e.autocomplete, "one-time-code")) return std::string("a texted code is never entered by machine");
  if (e.autocomplete.find("password") != std::string::npos)
    return std::string("a password is never typed by machine");
  return std::nullopt;
}

}  // namespace input

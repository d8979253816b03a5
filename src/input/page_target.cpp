/*
 * Asks the page which element lies at a point or has the focus, and judges whether it is a form
 * field and whether typing into it is refused. A script built here is posted to the main thread
 * and evaluated in the view, while the calling thread polls a shared answer until it is settled,
 * time runs out or a stop is asked. The resulting description feeds the two judgements, which are
 * plain functions of its fields.
 */
#include "input/page_target.h"

#include "base/text.h"
#include "framework/script_values.h"

#include <algorithm>
#include <mutex>

namespace input {

namespace {

using std::chrono::milliseconds;

// How often the wait for the page's answer looks again.
constexpr milliseconds kAnswerPoll{5};

// Describes an element, looks into open shadow roots and into frames of the
// same origin. A frame it cannot look into is described as unseen. Run in
// the shell's own world, so the page cannot bend what these calls answer.
constexpr const char* kDescribe =
    "function d(e){if(!e)return null;var t=String(e.localName||'').toLowerCase();"
    "return {tag:t,type:t==='input'?String(e.type||'').toLowerCase():'',"
    "autocomplete:String(e.getAttribute&&e.getAttribute('autocomplete')||'').toLowerCase(),"
    "editable:!!e.isContentEditable,unseen:false};}"
    "function unseen(){return {tag:'',type:'',autocomplete:'',editable:false,unseen:true};}"
    "function framed(e){var t=e&&e.localName;return t==='iframe'||t==='frame'||t==='object';}"
    "function inner(e){try{return framed(e)&&e.contentDocument||null;}catch(_){return null;}}";

}  // namespace

std::string element_at_script(double x, double y) {
  // Goes down at most 16 levels, moving the point into each frame's own coordinates: with the
  // frame's left edge at 100 and a border of 2, x 150 becomes 48. A frame that cannot be opened
  // ends the descent and is described as the frame element itself, which is no form field.
  return std::string("(function(x,y){") + kDescribe +
         "var e=document.elementFromPoint(x,y);"
         "for(var i=0;i<16&&e;i++){var s=e.shadowRoot;"
         "if(s){var t=s.elementFromPoint(x,y);if(t&&t!==e){e=t;continue;}}"
         "var f=inner(e);if(!f)break;var r=e.getBoundingClientRect();"
         "x-=r.left+e.clientLeft;y-=r.top+e.clientTop;e=f.elementFromPoint(x,y);}"
         "return d(e);})(" +
         fw::script_value(fw::Json(x)) + "," + fw::script_value(fw::Json(y)) + ")";
}

std::string focused_element_script() {
  // Running out of levels answers unseen, as a closed-off frame does, because the element that
  // really has the focus was not reached.
  return std::string("(function(){") + kDescribe +
         "var e=document.activeElement;"
         "for(var i=0;i<16;i++){if(!e)return null;var s=e.shadowRoot;"
         "if(s&&s.activeElement){e=s.activeElement;continue;}"
         "if(!framed(e))return d(e);var f=inner(e);if(!f)return unseen();e=f.activeElement;}"
         "return unseen();})()";
}

std::optional<PageElement> ask_page(fw::App& app, const std::shared_ptr<fw::Webview>& view,
                                    const std::string& script, milliseconds timeout,
                                    const fw::Clock& clock) {
  if (!view) return std::nullopt;
  // Settled once: by the page's answer, or empty when the job or the
  // evaluation is dropped unanswered.
  struct Answer {
    std::mutex mu;
    bool settled = false;
    std::optional<fw::Json> value;
  };
  // Shared ownership keeps the answer alive for a callback that arrives after the caller has timed
  // out and left.
  auto answer = std::make_shared<Answer>();
  auto settle = [answer](std::optional<fw::Json> v) {
    std::lock_guard lock(answer->mu);
    if (answer->settled) return;
    answer->settled = true;
    answer->value = std::move(v);
  };
  bool posted = app.post_to_main([view, script, settle] {
    // The view may have closed between the posting and this job, so it is checked again here;
    // settling empty ends the wait early.
    if (view->closed()) return settle(std::nullopt);
    view->eval_in_shell_world(script, [settle](fw::Result<fw::Json> r) {
      settle(r ? std::optional<fw::Json>(*r) : std::nullopt);
    });
  });
  if (!posted) return std::nullopt;
  const std::int64_t deadline = clock.steady_ms() + timeout.count();
  std::optional<fw::Json> v;
  for (;;) {
    {
      std::lock_guard lock(answer->mu);
      // Looked at before the time is checked, so an answer already there is taken even when the
      // deadline has passed.
      if (answer->settled) {
        v = std::move(answer->value);
        break;
      }
    }
    const std::int64_t left = deadline - clock.steady_ms();
    // The last sleep is cut to the time left: 12 ms are slept as 5, 5 and 2. A sleep broken off by
    // a stop ends the wait as well.
    if (left <= 0 || !clock.sleep_for(std::min(kAnswerPoll, milliseconds(left))))
      return std::nullopt;
  }
  // No value means the evaluation failed or the view was closed. A JSON null is a real answer,
  // nothing there, and gives an element with an empty tag.
  if (!v) return std::nullopt;
  PageElement e;
  if (v->is_object()) {
    e.tag = v->value("tag", "");
    e.type = v->value("type", "");
    e.autocomplete = v->value("autocomplete", "");
    e.editable = v->value("editable", false);
    e.unseen = v->value("unseen", false);
  } else if (!v->is_null()) {
    return std::nullopt;
  }
  return e;
}

bool is_form_field(const PageElement& e) {
  if (e.unseen) return false;
  if (e.editable || e.tag == "textarea" || e.tag == "select") return true;
  if (e.tag != "input") return false;
  return e.type != "button" && e.type != "submit" && e.type != "reset" && e.type != "image" &&
         e.type != "hidden";
}

std::optional<std::string> typing_refused(const PageElement& e) {
  // Comes first because an unseen element has its other fields empty and would pass every test
  // below.
  if (e.unseen)
    return std::string(
        "a field in a frame the shell cannot see into is never typed into by machine");
  if (e.tag == "input" && e.type == "password")
    return std::string("a password is never typed by machine");
  if (base::contains(e.autocomplete, "one-time-code"))
    return std::string("a texted code is never entered by machine");
  // A substring match, so "current-password" and "new-password" are caught whatever the tag or
  // type, such as a password field switched to plain text.
  if (e.autocomplete.find("password") != std::string::npos)
    return std::string("a password is never typed by machine");
  // None means only that no refusal applies; whether the element is a field at all is for
  // is_form_field to say.
  return std::nullopt;
}

}  // namespace input

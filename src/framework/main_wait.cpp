#include "framework/main_wait.h"

namespace fw {

std::string main_unanswered_text() {
  return "the main thread dropped the answer without giving one";
}
std::string main_wait_on_main_text() { return "the main thread cannot wait for its own answer"; }

}  // namespace fw

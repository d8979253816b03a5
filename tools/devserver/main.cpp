// zav-devserver [--port N]: the devserver as a program, for `run` and for
// poking at it by hand; / is the cockpit page of `run`. --port 0 picks a free port; the bound
// address is printed on the first line of standard output.
#include "devserver/server.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint16_t kDefaultPort = 3000;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int usage(std::FILE* to, int code) {
  std::fprintf(to, "usage: zav-devserver [--port N]   (default %u; 0 picks a free port)\n",
               kDefaultPort);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == "--help" || arg == "-h") return usage(stdout, 0);
    if (arg == "--port" && i + 1 < argc)
      value = argv[++i];
    else if (arg.starts_with("--port="))
      value = arg.substr(7);
    auto parsed = value ? parse_port(*value) : std::nullopt;
    if (!parsed) {
      std::fprintf(stderr, "zav-devserver: bad argument: %s\n", argv[i]);
      return usage(stderr, 2);
    }
    port = *parsed;
  }

  // Block the stop signals before any server thread starts, so that only
  // sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  devserver::Server server;
  // The program is the backend of `run`: its cockpit is the one that drives
  // the dock by hand. The tests hold the library and keep the test cockpit.
  server.state().set_switch("cockpit", "run");
  auto bound = server.start(port);
  if (!bound) {
    std::fprintf(stderr, "zav-devserver: %s\n", bound.error().c_str());
    return 1;
  }
  std::printf("zav-devserver listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}

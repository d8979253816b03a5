#include "base/evlog.h"

#include "base/bounded_log.h"
#include "base/evlog_budget.h"
#include "base/folders.h"
#include "base/maclog.h"
#include "base/private_files.h"
#include "base/record_json.h"
#include "framework/shares.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace base {
namespace fs = std::filesystem;

std::mutex EVLOG_LOCK;

namespace evlog_rotate {
std::atomic<bool> FIRST{true};
}  // namespace evlog_rotate

namespace {

std::uint64_t clock_ms(const fw::Clock& clock) {
  const std::int64_t ms = clock.system_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The folder last made (under EVLOG_LOCK): a record makes its folder only
// when the folder changed or went away.
fs::path& made_dir() {
  static fs::path dir;
  return dir;
}

// In the temporary folder only a private folder of ours will do, opened
// without following a link; elsewhere the folder is made with private modes.
// `incoming` bytes bound for a live log outside the log folder, which keeps
// to two files there (bounded_log.h); 0 for the log folder's own rotation.
int open_in(int dir_fd, const fs::path& name, std::uint64_t incoming) {
  return incoming > 0 ? open_bounded_append(dir_fd, name, incoming, kRotateBytes)
                      : open_private_append(dir_fd, name);
}

int open_live(const fs::path& dir, const fs::path& file, bool in_temp, std::uint64_t incoming) {
  if (in_temp) {
    auto folder = PrivateFolder::open(dir, "evidence folder");
    if (!folder) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        std::fprintf(stderr, "zav-desktop: no event log: %s\n", folder.error().c_str());
      return -1;
    }
    return open_in(folder->fd(), kLiveLog, incoming);
  }
  if (made_dir() != dir) {
    make_private_dirs(dir);
    made_dir() = dir;
  }
  int fd = open_in(AT_FDCWD, file, incoming);
  if (fd < 0 && errno == ENOENT) {
    make_private_dirs(dir);
    fd = open_in(AT_FDCWD, file, incoming);
  }
  return fd;
}

// One descriptor the log holds back (under EVLOG_LOCK): when the process has
// none left, the log gives it up for its own open, so the record still lands.
int& spare_fd() {
  static int fd = -1;
  return fd;
}

// Records that found no descriptor at all (under EVLOG_LOCK), oldest first:
// they go out ahead of the next one that lands. Bounded: beyond it the
// oldest are lost.
std::deque<std::string>& waiting_lines() {
  static std::deque<std::string> lines;
  return lines;
}
constexpr std::size_t kWaitingLines = 512;

bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE; }

// One record, one write(): with O_APPEND no other writer's bytes can land
// inside it, and a short one (a full disk) is cut off again.
// `bounded`: the live log keeps to two files (outside the log folder).
void append_line(const fs::path& dir, const fs::path& file, bool in_temp, bool bounded,
                 const std::string& line) {
  std::uint64_t incoming = 0;
  if (bounded) {
    incoming = line.size();
    for (const auto& w : waiting_lines()) incoming += w.size();
  }
  int fd = open_live(dir, file, in_temp, incoming);
  if (fd < 0 && out_of_descriptors(errno) && spare_fd() >= 0) {
    ::close(spare_fd());
    spare_fd() = -1;
    fd = open_live(dir, file, in_temp, incoming);
  }
  if (fd < 0 && out_of_descriptors(errno)) {
    auto& waiting = waiting_lines();
    if (waiting.size() >= kWaitingLines) waiting.pop_front();
    waiting.push_back(line);
  }
  if (fd >= 0) {
    auto& waiting = waiting_lines();
    while (!waiting.empty() && append_record(fd, waiting.front())) waiting.pop_front();
    (void)append_record(fd, line);
    ::close(fd);
  }
  if (spare_fd() < 0) spare_fd() = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The longest start of `text` within `max` bytes that splits no character.
std::string_view head_of(std::string_view text, std::size_t max) {
  std::size_t end = std::min(text.size(), max);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

void append_pointer_step(std::string& pointer, std::string_view name) {
  pointer.push_back('/');
  for (char c : name) {
    if (c == '~')
      pointer.append("~0");
    else if (c == '/')
      pointer.append("~1");
    else
      pointer.push_back(c);
  }
}

// Cuts every text of `value` longer than kRecordTextMax; each cut text goes
// into `cut` under its pointer, with its length.
void cut_long_texts(fw::Json& value, std::string& pointer, fw::Json& cut) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.size() <= kRecordTextMax) return;
    cut[pointer] = text.size();
    text.resize(head_of(text, kRecordTextMax).size());
    return;
  }
  const std::size_t at = pointer.size();
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      append_pointer_step(pointer, std::to_string(i));
      cut_long_texts(value[i], pointer, cut);
      pointer.resize(at);
    }
  } else if (value.is_object()) {
    for (auto& [name, member] : value.get_ref<fw::Json::object_t&>()) {
      append_pointer_step(pointer, name);
      cut_long_texts(member, pointer, cut);
      pointer.resize(at);
    }
  }
}

// The pages' budget and its own leaf lock, taken before EVLOG_LOCK and never
// under it.
std::mutex& budget_lock() {
  static std::mutex m;
  return m;
}
RecordBudget& budget() {
  static RecordBudget b;
  return b;
}

// Decides whether `line` is written, and gathers the notes of dropped
// records that are due: a record written by a page's work, on whatever
// thread, is charged to that page on the page's clock; the shell's own only
// brings due notes out.
bool charge(std::size_t bytes, const fw::Clock& clock, std::vector<DroppedNote>& notes) {
  const fw::Share& share = fw::current_share();
  if (share.shell()) {
    std::lock_guard lock(budget_lock());
    budget().take_due(clock.steady_ms(), notes);
    return true;
  }
  const RecordPage page{share.webview, share.origin};
  const std::int64_t now = (share.clock ? *share.clock : clock).steady_ms();
  std::lock_guard lock(budget_lock());
  return budget().admit(page, bytes, now, notes);
}

// Where this run's pinned record is (under EVLOG_LOCK).
struct Pinned {
  bool written = false;
  KeptLog log;
};
Pinned& pinned() {
  static Pinned p;
  return p;
}

void write_record(std::string_view kind, fw::Json data, const fw::Clock& clock, bool pin) noexcept {
  try {
    const fs::path dir = evidence_dir();

    // Built and serialised before any lock is taken.
    std::string line = evlog_line(kind, std::move(data), clock_ms(clock));
    std::vector<DroppedNote> notes;
    const bool write = pin || charge(line.size(), clock, notes);
    if (!write && notes.empty()) return;
    // A page's note goes ahead of its record, in the same write.
    std::string out;
    for (const DroppedNote& n : notes) out += evlog_line(kDroppedKind, n.data(), clock_ms(clock));
    if (write && out.empty())
      out = std::move(line);
    else if (write)
      out += line;

    // The mode and the kind of folder depend on the environment only, so
    // they are decided before the lock: what runs under it is the file's
    // own work. The step and the append run under one hold of it.
    const bool rotating = maclog_mode(dir);
    const bool in_temp = same_components(dir, temp_evidence_dir());
    const fs::path live = dir / kLiveLog;
    std::lock_guard lock(EVLOG_LOCK);
    if (rotating) {
      make_private_dirs(dir);
      evlog_rotate_step(dir, clock, pinned().written ? &pinned().log : nullptr);
    }
    append_line(dir, live, in_temp, !rotating, out);
    // The latest pinned record is the one kept (a run writes one).
    if (pin && rotating) pinned() = {true, {.in_live = true, .rotated = {}}};
  } catch (...) {
    // The log never fails its caller; this record is lost.
  }
}

}  // namespace

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto sub_ns = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(sub_ns.count()) / 1'000'000;
}

std::string evlog_line(std::string_view kind, fw::Json data, std::uint64_t ts) {
  // Cut before the scrub: a secret value cut short is still a secret value
  // after its name, and the scrub then reads no more than is kept.
  fw::Json cut = fw::Json::object();
  std::string pointer;
  cut_long_texts(data, pointer, cut);
  fw::Json record = fw::Json::object();
  record["data"] = scrub_value(std::move(data));
  record["kind"] = std::string(kind);
  record["ts"] = ts;
  // The pointers come from member names, which may be a page's too.
  std::string data_text = dump_record_json(record["data"]);
  if (data_text.size() + (cut.empty() ? 0 : dump_record_json(cut).size()) > kRecordDataMax) {
    cut = fw::Json{{"", data_text.size()}};
    record["data"] = std::string(head_of(data_text, kRecordTextMax));
  }
  if (!cut.empty()) record["cut"] = std::move(cut);
  std::string line = dump_record_json(record);
  line.push_back('\n');
  return line;
}

void evlog(std::string_view kind, fw::Json data) noexcept {
  evlog(kind, std::move(data), fw::real_clock());
}

void evlog(std::string_view kind, fw::Json data, const fw::Clock& clock) noexcept {
  write_record(kind, std::move(data), clock, false);
}

void evlog_pinned(std::string_view kind, fw::Json data, const fw::Clock& clock) noexcept {
  write_record(kind, std::move(data), clock, true);
}

void set_record_limits(const RecordLimits& limits) {
  std::lock_guard lock(budget_lock());
  budget() = RecordBudget(limits);
}

}  // namespace base

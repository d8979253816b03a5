// The one curl request: hostile values in the config, read back by the real
// curl (its --libcurl source shows what its config reader made of each
// line, with a file address, so nothing leaves the machine); the argument
// vector; and the reader of what curl writes back, cut at every byte.
#include "base/curl_request.h"

#include "framework/process.h"
#include "support/descriptors.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

// The C string literal that starts at `at` (just past its opening quote),
// unescaped as curl's --libcurl writer escapes it.
std::string c_string(std::string_view s, std::size_t at) {
  std::string out;
  // Ends at the first quote that no backslash precedes: an escaped quote is consumed together with
  // its backslash further down. Without a closing quote the rest of the text is taken.
  for (std::size_t i = at; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 'r')
      out += '\r';
    else if (e == 't')
      out += '\t';
    else if (e == 'x' && i + 2 < s.size()) {
      // Two hex digits make one byte: \xc3 becomes the single byte 0xC3, and the index then skips
      // both digits. std::stoi throws if they are not hex.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else
      out += e;
  }
  return out;
}

// What the real curl reads from `config`: the address, the agent and the
// header lines, as the source it would write for them.
struct ReadBack {
  std::string url;
  std::string agent;
  std::vector<std::string> headers;
};

// Needs a curl that can be run by name. The config goes in on stdin and the generated source comes
// back on stdout; a run that cannot start or exits with an error gives nullopt.
std::optional<ReadBack> curl_reads(const std::string& config) {
  fw::ProcessOptions opts;
  opts.capture_stdout = true;
  opts.stdin_data = config;
  // -q stands first because curl heeds it only there; otherwise the user's own .curlrc could add
  // options to what is read back.
  auto run = fw::run_process({"curl", "-q", "-s", "--libcurl", "-", "-K", "-"}, opts);
  if (!run || run->exit_code != 0) return std::nullopt;
  ReadBack seen;
  const std::string& src = run->out;
  // Gives the position just past the mark, where c_string expects to start. A miss is passed on as
  // npos; adding the length to it would wrap round to a small, valid-looking offset, 13 for a mark
  // of 14 characters.
  auto after = [&](std::string_view mark, std::size_t from) {
    auto at = src.find(mark, from);
    return at == std::string::npos ? at : at + mark.size();
  };
  if (auto at = after("CURLOPT_URL, \"", 0); at != std::string::npos) seen.url = c_string(src, at);
  if (auto at = after("CURLOPT_USERAGENT, \"", 0); at != std::string::npos)
    seen.agent = c_string(src, at);
  // Each search resumes at the start of the literal just read. The mark cannot match inside one,
  // since quotes there are written with a backslash before them.
  for (auto at = after("curl_slist_append(slist1, \"", 0); at != std::string::npos;
       at = after("curl_slist_append(slist1, \"", at))
    seen.headers.push_back(c_string(src, at));
  return seen;
}

// Reads as empty, so the transfer succeeds and adds no body to the source that curl_reads
// searches.
constexpr const char* kFile = "file:///dev/null";

TEST(CurlConfig, HostileValuesAreRefusedOrReadBackUnchanged) {
  // A refused case must fail in curl_config itself; the others must survive the round trip through
  // curl byte for byte. A case that leaves the agent empty does not check it.
  struct Case {
    const char* what;
    std::string url = kFile;
    std::string agent;
    Headers headers;
    bool refused;
  } const cases[] = {
      {"quotes and backslashes in the address",
       std::string(kFile) + "?q=\"a\\b\"&x=\\\"",
       "",
       {},
       false},
      {"quotes and backslashes in a header", kFile, "", {{"X-Meta", R"({"a":"\"\\n"})"}}, false},
      {"a cookie of quotes and backslashes", kFile, "", {{"Cookie", R"(s="1"\x; t=\\)"}}, false},
      {"an agent with quotes", kFile, R"(Agent "x" \1)", {}, false},
      {"text that is not ASCII",
       std::string(kFile) + "?caf\xc3\xa9",
       "",
       {{"X-Name", "Jos\xc3\xa9"}},
       false},
      {"a cookie that would add a header", kFile, "", {{"Cookie", "a=1\r\nX-Evil: 1"}}, true},
      {"a line feed alone in a cookie", kFile, "", {{"Cookie", "a=1\nX-Evil: 1"}}, true},
      {"a carriage return in a header", kFile, "", {{"X-A", "v\r"}}, true},
      {"a NUL in a header", kFile, "", {{"X-A", std::string("v\0w", 3)}}, true},
      {"a tab in a header", kFile, "", {{"X-A", "v\tw"}}, true},
      {"DEL in a header", kFile, "", {{"X-A", "v\x7fw"}}, true},
      {"a line feed in the address",
       std::string(kFile) + "\nurl = \"http://elsewhere.test/\"",
       "",
       {},
       true},
      {"a NUL in the address", std::string(kFile) + std::string("\0x", 2), "", {}, true},
      {"a line feed in the agent", kFile, "a\noutput = \"/tmp/x\"", {}, true},
      {"a header name with a line feed", kFile, "", {{"X-A\nB", "v"}}, true},
      {"a header name with a blank", kFile, "", {{"X A", "v"}}, true},
      {"a header name with a colon", kFile, "", {{"X:A", "v"}}, true},
      {"an empty header name", kFile, "", {{"", "v"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CurlRequest request{.url = c.url, .headers = c.headers, .user_agent = c.agent};
    auto config = curl_config(request);
    if (c.refused) {
      // The config is printed only when the expectation fails, which is just when there is one to
      // dereference.
      EXPECT_FALSE(config) << *config;
      continue;
    }
    ASSERT_TRUE(config) << config.error();
    auto seen = curl_reads(*config);
    ASSERT_TRUE(seen) << "curl did not read:\n" << *config;
    EXPECT_EQ(seen->url, c.url);
    // With no agent given curl uses a default of its own, so there is nothing of the request's to
    // compare.
    if (!c.agent.empty()) {
      EXPECT_EQ(seen->agent, c.agent);
    }
    // Rebuilds the lines as "Name: value" and compares the whole list, so a header that was added,
    // lost or reordered fails as surely as a changed one.
    std::vector<std::string> sent;
    for (const auto& [name, value] : c.headers)
      sent.push_back(std::string(name).append(": ").append(value));
    EXPECT_EQ(seen->headers, sent);
  }
}

TEST(CurlConfig, RefusalsNameTheHeaderNeverItsValue) {
  // The CR LF in the value forces the refusal; the error has to point to the header at fault
  // without quoting any part of its value.
  auto r = curl_config({.url = kFile, .headers = {{"Cookie", "secret\r\nX-Evil: 1"}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Cookie"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
}

bool has_pair(const std::vector<std::string>& argv, std::string_view a, std::string_view b) {
  // Written as i + 1 < size because size() - 1 would wrap on an empty vector. The value must
  // directly follow its option.
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == a && argv[i + 1] == b) return true;
  return false;
}

bool has(const std::vector<std::string>& argv, std::string_view a) {
  return std::find(argv.begin(), argv.end(), a) != argv.end();
}

TEST(CurlArguments, OnlyFixedOptionsAndEachRequestsOwnLimits) {
  // Other processes can read a command line, so the address, the headers and the agent must travel
  // in the config alone. Each of the three holds a word that the loop below looks for in every
  // argument.
  const CurlRequest plain{.url = "https://secret.test/?client=Jane",
                          .headers = {{"Cookie", "sid=secret"}},
                          .user_agent = "Agent-Secret"};
  auto argv = curl_arguments(plain);
  for (const auto& a : argv)
    for (const char* secret : {"secret", "Jane", "Agent"})
      EXPECT_EQ(a.find(secret), std::string::npos) << a;
  EXPECT_EQ(argv.front(), "curl");
  // The leading = allows exactly the listed protocols instead of adding to curl's defaults;
  // --proto-redir sets the same bound for redirects.
  EXPECT_TRUE(has_pair(argv, "--proto", "=http,https"));
  EXPECT_TRUE(has_pair(argv, "--proto-redir", "=http,https"));
  EXPECT_TRUE(has_pair(argv, "--max-time", "10"));
  EXPECT_TRUE(has_pair(argv, "--dump-header", "-"));
  // Turns off curl's globbing, so brackets and braces in an address are taken literally.
  EXPECT_TRUE(has(argv, "-g"));
  // The config is read from stdin, which is how the values kept out of the arguments reach curl.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
            (std::vector<std::string>{"-K", "-"}));
  // Options that belong to fields the plain request leaves at their defaults; the full request
  // below sets those fields and expects each of these options.
  for (const char* absent : {"-q", "-S", "-L", "--max-filesize", "-X", "-o", "--data-binary"})
    EXPECT_FALSE(has(argv, absent)) << absent;

  const CurlRequest full{.program = "my-curl",
                         .url = "https://u.test/",
                         .method = "POST",
                         .protocols = "=https",
                         .max_redirs = 5,
                         .max_time = std::chrono::seconds(60),
                         .max_filesize = 31457280,
                         .body = std::string("{}"),
                         .output_file = "/private/out.bin",
                         .show_errors = true,
                         .skip_curlrc = true};
  argv = curl_arguments(full);
  EXPECT_EQ(argv[0], "my-curl");
  EXPECT_EQ(argv[1], "-q") << "-q counts only as the first option";
  EXPECT_TRUE(has_pair(argv, "--proto", "=https"));
  EXPECT_TRUE(has_pair(argv, "--proto-redir", "=https"));
  EXPECT_TRUE(has_pair(argv, "--max-redirs", "5"));
  // Following redirects comes with a redirect limit: the plain request sets none and gets no -L.
  EXPECT_TRUE(has(argv, "-L"));
  EXPECT_TRUE(has(argv, "-S"));
  EXPECT_TRUE(has_pair(argv, "--max-time", "60"));
  // 30 * 1024 * 1024 bytes, passed on as a plain decimal number.
  EXPECT_TRUE(has_pair(argv, "--max-filesize", "31457280"));
  EXPECT_TRUE(has_pair(argv, "-X", "POST"));
  EXPECT_TRUE(has_pair(argv, "-o", "/private/out.bin"));
  // The body is named by descriptor, not placed in the arguments; stdin is already taken by the
  // config. --data-binary sends it without stripping line breaks.
  EXPECT_TRUE(has_pair(argv, "--data-binary", "@/dev/fd/3"));
}

// Reads `out` split at `cut`; the status, the body and whether the reader
// took it all.
struct Read {
  bool ok;
  int status;
  std::string body;
  bool over_cap;
};

// A cut at 0 or at the full length makes one piece empty, and feed must accept that. The first
// refusal ends the chain, so neither a later piece nor finish runs after it. The default cap is
// what the two cases of 1000 and 1001 body bytes are measured against.
Read read_split(std::string_view out, std::size_t cut, bool follows, std::uint64_t cap = 1000) {
  CurlReader r(follows, cap);
  bool ok = r.feed(out.substr(0, cut)) && r.feed(out.substr(cut)) && r.finish();
  return {ok, r.status(), r.take_body(), r.over_cap()};
}

TEST(CurlReader, TakesTheLastHeadAndTheBodyCutAnywhere) {
  // Interim 1xx heads give way to the next head in any case. A redirect does so only when follows
  // is set and it has a Location; otherwise its own status stands and all that comes after is
  // body, even if it looks like another head.
  struct Case {
    const char* what;
    std::string out;
    bool follows;
    bool ok;
    int status;
    std::string body;
    bool over_cap = false;
  } const cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, true, 200, "hello"},
      {"HTTP/2, no reason", "HTTP/2 404 \r\nserver: x\r\n\r\ngone", false, true, 404, "gone"},
      {"HTTP/1.0, no headers", "HTTP/1.0 204 No Content\r\n\r\n", false, true, 204, ""},
      {"100-continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\nmade", false, true,
       201, "made"},
      {"early hints", "HTTP/2 103 \r\nlink: </a.css>\r\n\r\nHTTP/2 200 \r\n\r\nok", false, true,
       200, "ok"},
      {"redirects followed",
       "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 301 Moved\r\nlocation: /c\r\n\r\n"
       "HTTP/2 200 \r\ncontent-length: 3\r\n\r\nabc",
       true, true, 200, "abc"},
      {"a redirect that is not followed", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nmoved", false,
       true, 302, "moved"},
      {"a redirect without a place to go", "HTTP/1.1 302 Found\r\n\r\nHTTP/1.1 200 x\r\n\r\n", true,
       true, 302, "HTTP/1.1 200 x\r\n\r\n"},
      {"a body that looks like a head", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 500 No\r\n\r\nx", true,
       true, 200, "HTTP/1.1 500 No\r\n\r\nx"},
      {"the redirects ran out", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", true, true, 302, ""},
      {"a transfer cut in its body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false,
       true, 200, "abc"},
      {"a transfer cut in its head", "HTTP/1.1 200 OK\r\nConte", false, false, 0, ""},
      {"a transfer cut after a redirect", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 2",
       true, true, 302, ""},
      {"nothing at all", "", false, false, 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, false, 0, ""},
      {"a status that is no number", "HTTP/1.1 2x0 OK\r\n\r\nbody", false, false, 0, ""},
      {"a status of four digits", "HTTP/1.1 2000 OK\r\n\r\nbody", false, false, 0, ""},
      {"a body past the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1001, 'x'), false, false, 200,
       "", true},
      {"a body just at the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1000, 'x'), false, true,
       200, std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bound is inclusive, so the uncut output is tried too: the case past the cap has 19 bytes
    // of head and 1001 of body, which gives 1021 splits.
    for (std::size_t cut = 0; cut <= c.out.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const Read r = read_split(c.out, cut, c.follows);
      // ASSERT stops at the first bad cut; EXPECT would repeat one mistake for every later
      // position.
      ASSERT_EQ(r.ok, c.ok);
      // A refused head has no status worth comparing, so the 0 in those rows is not checked. Past
      // the cap the head was already read whole, so its status must still be there.
      if (c.ok || c.over_cap) {
        ASSERT_EQ(r.status, c.status);
      }
      ASSERT_EQ(r.over_cap, c.over_cap);
      if (c.ok) {
        ASSERT_EQ(r.body, c.body);
      }
    }
  }
}

TEST(CurlReader, AHeadWithoutEndIsRefusedAndTheLastHeadsFieldsCount) {
  CurlReader endless(false, 100);
  // 71680 bytes of one header value and no blank line: the reader has to give up while still in
  // the head and say why, not go on collecting.
  EXPECT_FALSE(endless.feed("HTTP/1.1 200 OK\r\nX: " + std::string(std::size_t{70} * 1024, 'a')));
  EXPECT_FALSE(endless.error().empty());

  // Notes each progress call: the first number is the size of the piece, the second the total
  // announced by Content-Length.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  CurlReader r(true, 1000, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
    pieces.push_back({n, total});
  });
  // The second head is split inside its status, "20" and then "0 OK". The redirect's Location and
  // its Content-Length of 0 must leave no trace in the result.
  EXPECT_TRUE(r.feed(
      "HTTP/1.1 302 Found\r\nLocation: https://b.test/x\r\nContent-Length: 0\r\n\r\nHTTP/1.1 20"));
  EXPECT_TRUE(r.feed("0 OK\r\nContent-Type:  text/plain \r\ncontent-length: 10\r\n\r\nabc"));
  EXPECT_TRUE(r.feed("defghij"));
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(r.status(), 200);
  // Names come out in lower case, values lose the blanks around them, and the order of the last
  // head is kept.
  EXPECT_EQ(r.headers(), (Headers{{"content-type", "text/plain"}, {"content-length", "10"}}));
  EXPECT_EQ(r.take_body(), "abcdefghij");
  // Sizes are per piece, not running totals: "abc" reports 3 and "defghij" 7, where a running
  // total would give 10.
  EXPECT_EQ(pieces, (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{{3, 10},
                                                                                         {7, 10}}));
}

TEST(CurlAnswer, ATransferCurlEndedEarlyIsCutOff) {
  struct Case {
    int exit_code;
    bool timed_out;
    // Cut off means that an answer may have begun and is incomplete. A connection that never came
    // about (7) or too many redirects (47) is a failure of another kind. The last but one row has
    // no exit code of curl's, only the runner's time limit.
    bool cut;
  } const cases[] = {{0, false, false}, {7, false, false}, {18, false, true}, {28, false, true},
                     {56, false, true}, {63, false, true}, {-1, true, true},  {47, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_code);
    CurlAnswer a;
    a.exit_code = c.exit_code;
    a.timed_out = c.timed_out;
    EXPECT_EQ(a.cut_off(), c.cut);
  }
}

// However many threads of however many pools ask at once, at most
// kChildrenAtOnce curl runs are under way (each holds several descriptors);
// one more waits for a place within its own limit and fails with a clear
// error when none comes, and a place given back serves the next one. The
// stand-in curl notes its start and holds its place until the test lets go.
TEST(CurlRuns, AtMostABoundedNumberRunAtOnceAndTheNextWaitsForAPlace) {
  test_support::TempDir dir("zav-curl-bound");
  const auto started = dir.path() / "started";
  const auto release = dir.path() / "release";
  const auto stand_in = dir.path() / "curl";
  // The script first drains stdin, so writing the config to it cannot stall or break. It then adds
  // one line per start, which is what started_count counts, and answers only once the release file
  // exists.
  std::ofstream(stand_in) << "#!/bin/sh\ncat >/dev/null\necho $$ >> '" << started.string()
                          << "'\nwhile [ ! -e '" << release.string()
                          << "' ]; do sleep 0.02; done\nprintf 'HTTP/1.1 200 OK\\r\\n\\r\\nok'\n";
  ASSERT_EQ(::chmod(stand_in.c_str(), 0700), 0);
  // Before the first start the file does not exist; the stream then fails to open and the count is
  // 0.
  auto started_count = [&] {
    std::ifstream in(started);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  CurlRequest request;
  request.program = stand_in.string();
  request.url = "http://127.0.0.1:9/";
  // Runs on several threads and returns a value, so it uses EXPECT: ASSERT needs a function
  // returning void. The backstop covers the wait for a place as well as the run.
  auto run = [&](std::chrono::milliseconds backstop) {
    auto config = curl_config(request);
    EXPECT_TRUE(config);
    return run_curl(request, config ? *config : "", {.backstop = backstop});
  };

  // Sized once, before any thread starts, so the slots never move. Each holder writes only its own
  // slot and the test reads them after the joins, so no lock is needed.
  std::vector<std::optional<fw::Result<CurlAnswer>>> held(fw::kChildrenAtOnce);
  std::vector<std::thread> holders;
  std::optional<fw::Result<CurlAnswer>> waited;
  std::thread waiter;
  // However the test ends, every stand-in is let go and every thread joined.
  std::shared_ptr<void> let_go(nullptr, [&](void*) {
    // The release file must come before the joins, since the holders wait for scripts that wait
    // for it. Declared after the threads, this guard is destroyed before them; destroying a thread
    // still joinable would end the process. A shared_ptr runs its deleter even for a null pointer,
    // which a unique_ptr would not.
    test_support::write_text(release, "");
    for (auto& t : holders) t.join();
    if (waiter.joinable()) waiter.join();
  });
  for (auto& answer : held)
    holders.emplace_back([&] { answer.emplace(run(std::chrono::seconds(60))); });
  // Waits up to 600 * 50 ms = 30 s, well within the holders' 60 s, so no holder runs out of time
  // while the others are still starting.
  for (int i = 0; i < 600 && started_count() < fw::kChildrenAtOnce; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(started_count(), fw::kChildrenAtOnce);

  // No place within its limit: a clear error, and its curl never ran.
  auto refused = run(std::chrono::milliseconds(300));
  ASSERT_FALSE(refused) << "a curl beyond the bound ran";
  EXPECT_EQ(refused.error(), fw::children_busy_text());
  EXPECT_EQ(started_count(), fw::kChildrenAtOnce);

  // One that may wait gets the first place given back.
  waiter = std::thread([&] { waited.emplace(run(std::chrono::seconds(60))); });
  // Runs the deleter now and returns only when every thread is joined. The waiter gets its place
  // after some holder has finished, so its own script finds the release file already there and
  // answers at once.
  let_go.reset();
  for (auto& answer : held) {
    // Checks two layers: that the thread stored an answer, and that the answer is not an error.
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
    EXPECT_EQ((*answer)->status, 200);
  }
  ASSERT_TRUE(waited && *waited) << (waited ? waited->error() : "no answer");
  EXPECT_EQ((*waited)->status, 200);
  EXPECT_EQ((*waited)->body, "ok");
  // The one start beyond the holders is the waiter's; the refused run left no line.
  EXPECT_EQ(started_count(), fw::kChildrenAtOnce + 1);
}

// Out of descriptors, a curl run is an error that says so, never a crash;
// once they are back the next run goes through.
TEST(CurlRuns, WithoutDescriptorsARunFailsClearlyAndTheNextOneWorksOnceTheyAreBack) {
  test_support::TempDir dir("zav-curl-starved");
  const auto stand_in = dir.path() / "curl";
  std::ofstream(stand_in) << "#!/bin/sh\ncat >/dev/null\nprintf 'HTTP/1.1 200 OK\\r\\n\\r\\nok'\n";
  ASSERT_EQ(::chmod(stand_in.c_str(), 0700), 0);
  CurlRequest request;
  request.program = stand_in.string();
  request.url = "http://127.0.0.1:9/";
  auto config = curl_config(request);
  ASSERT_TRUE(config);
  std::optional<fw::Result<CurlAnswer>> starved;
  {
    // Only the run itself stands in this scope: writing the script and its folder needs
    // descriptors too, so that is done before. The result is kept outside to be read once they are
    // free again.
    test_support::NoFreeDescriptors none;
    starved.emplace(run_curl(request, *config));
  }
  ASSERT_FALSE(*starved) << "curl ran without descriptors";
  // The system's text for EMFILE, so the caller learns the true cause and not just that curl
  // failed.
  EXPECT_NE(starved->error().find("Too many open files"), std::string::npos) << starved->error();
  // The same request and config again: the failed run must not have kept anything that the next
  // one needs.
  auto again = run_curl(request, *config);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, "ok");
}

}  // namespace
}  // namespace base

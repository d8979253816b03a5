// Portal downloads end to end: a download the portal page starts lands in
// the test HOME's Downloads folder under its readable name, a PDF opens in
// the carrier's document tab and is announced to the cockpit, and a saved
// page is never opened, so its script never runs.

#include "devserver/routes_portal.h"
#include "dock_e2e.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <set>

namespace e2e {
namespace {

class DockDownloadsE2ETest : public DockE2ETest {
 protected:
  // The shell started, the cockpit listening for downloads and the National
  // Life portal page shown.
  void start_on_portal(std::map<std::string, std::string> extra = {}) {
    ASSERT_NO_FATAL_FAILURE(start(std::move(extra)));
    ASSERT_NO_FATAL_FAILURE(listen_for_downloads());
    answer("carrier_open", {{"id", "nationallife"}});
    ASSERT_TRUE(wait_for([&] { return portal_reported("nationallife", "portal"); }, kPage))
        << "no portal page";
  }
  void listen_for_downloads() {
    // A report sent while the test has killed the network process fails:
    // it is sent again until one goes through.
    ASSERT_TRUE(
        drop("zav-cockpit-eval",
             "(function(){function send(body,left){fetch('/__test/report',{method:'POST',"
             "headers:{'Content-Type':'application/json'},body:JSON.stringify(body)})"
             ".catch(function(){if(left>0)setTimeout(function(){send(body,left-1);},200);});}"
             "window.__SHELL__.event.listen('zav-dock-download',function(e){"
             "send({kind:'dock-download',payload:e.payload},100);})"
             ".then(function(){send({kind:'dl-listening'},100);});})();"));
    ASSERT_TRUE(
        wait_for([&] { return report("dl-listening").has_value(); }, std::chrono::seconds(10)));
  }
  std::optional<fw::Json> announced(const std::string& file) const {
    for (auto& r : reports_of("dock-download"))
      if (r["payload"].value("file", "") == file) return r["payload"];
    return std::nullopt;
  }
  // Whether the window holds a webview of that label (the geometry command).
  bool has_webview(const std::string& label) {
    fw::Json g = answer("window_geometry", fw::Json::object());
    for (const auto& v : g.value("webviews", fw::Json::array()))
      if (v.value("label", "") == label) return true;
    return false;
  }
  // The names in the test HOME's Downloads folder.
  std::vector<std::string> in_downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "Downloads", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A slow download under way in the National Life portal, its network
  // process stopped; the stop is undone and the process ended when the
  // answer goes.
  std::shared_ptr<void> stopped_download() {
    devserver::queue_portal_action("nationallife", "portal",
                                   {{"go", std::string(kServer) + "/dl/slow.pdf?ms=120000"}});
    // Under way: its first half written, WebKit waiting for the rest.
    const fs::path working = home() / "Downloads" / "slow.pdf.wkdownload";
    EXPECT_TRUE(wait_for(
        [&] {
          std::error_code ec;
          const auto names = in_downloads();
          return fs::file_size(working, ec) > 0 && !ec &&
                 std::none_of(names.begin(), names.end(),
                              [](const std::string& n) { return n.starts_with(".goutputstream"); });
        },
        kPage))
        << "the download never got under way: " << fw::Json(records("dock-download")).dump();
    const auto network = network_processes();
    EXPECT_FALSE(network.empty()) << "no network process among the shell's children";
    for (pid_t pid : network) EXPECT_EQ(::kill(pid, SIGSTOP), 0) << pid;
    return {nullptr, [network](void*) {
              for (pid_t pid : network) {
                ::kill(pid, SIGCONT);
                ::kill(pid, SIGKILL);
              }
            }};
  }
  // The pids of WebKit's network processes among the shell's children.
  std::vector<pid_t> network_processes() const {
    std::vector<pid_t> found;
    const auto shells = shell_processes();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (comm) state ppid ...": the name may hold blanks, so read after its ")".
      const std::string stat = read_file(entry.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      const bool ours = std::find(shells.begin(), shells.end(), parent) != shells.end();
      if (ours && stat.substr(open + 1, close - open - 1).starts_with("WebKitNetwork"))
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
  }
};

TEST_F(DockDownloadsE2ETest, APdfLandsAndOpensWhileAPageIsOnlySaved) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());

  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/quote.pdf"}});
  const fs::path pdf = home() / "Downloads" / "Quote Summary.pdf";
  std::optional<fw::Json> event;
  ASSERT_TRUE(wait_for([&] { return (event = announced("Quote Summary.pdf")).has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_EQ(*event, (fw::Json{{"carrier", "nationallife"},
                              {"file", "Quote Summary.pdf"},
                              {"ok", true},
                              {"path", pdf.string()},
                              {"signed", nullptr}}));
  EXPECT_TRUE(read_file(pdf).starts_with("%PDF-"));
  // Only the finished PDF opens the carrier's document tab.
  EXPECT_TRUE(
      wait_for([&] { return has_webview("carrier_nationallife:doc"); }, std::chrono::seconds(20)))
      << "the document tab never opened the PDF";

  // A saved page (from another carrier, whose portal page takes its own
  // action): on disk, announced, and never opened anywhere.
  answer("carrier_open", {{"id", "ib"}});
  ASSERT_TRUE(wait_for([&] { return portal_reported("ib", "portal"); }, kPage)) << "no portal page";
  devserver::queue_portal_action("ib", "portal", {{"go", std::string(kServer) + "/dl/page.html"}});
  ASSERT_TRUE(wait_for([&] { return announced("Saved Page.html").has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_NE(read_file(home() / "Downloads" / "Saved Page.html").find("/dl/beacon"),
            std::string::npos);
  // Then a PDF from the same portal: once it shows in the document tab, a
  // page opened or run before it would have left its mark.
  devserver::queue_portal_action("ib", "portal", {{"go", std::string(kServer) + "/dl/quote.pdf"}});
  ASSERT_TRUE(drop("zav-carrier-eval-ib", "location.reload();"));  // the next load asks for it
  ASSERT_TRUE(wait_for([&] { return has_webview("carrier_ib:doc"); }, std::chrono::seconds(30)))
      << "the document tab never opened the PDF";
  std::vector<std::string> opened;
  for (const auto& r : records("dock-created"))
    if (text(r, "carrier") == "ib" && text(r, "tab") == "doc") opened.push_back(text(r, "url"));
  ASSERT_EQ(opened.size(), 1u) << fw::Json(opened).dump();
  EXPECT_TRUE(opened[0].ends_with(".pdf")) << "a page opened in the document tab: " << opened[0];
  EXPECT_TRUE(reports_of("dl-beacon").empty()) << "the saved page ran";
}

// A portal name longer than a file name may be lands under its cut name,
// with room left for the name WebKit writes the download under first.
TEST_F(DockDownloadsE2ETest, AThreeHundredByteNameLandsUnderItsCutName) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());
  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/long.pdf?bytes=300"}});
  std::string stem = "Long Quote Summary ";
  stem.resize(244 - 4, 'q');
  const std::string cut = stem + ".pdf";
  std::optional<fw::Json> event;
  ASSERT_TRUE(wait_for([&] { return (event = announced(cut)).has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_EQ((*event)["ok"], true) << event->dump();
  EXPECT_TRUE(read_file(home() / "Downloads" / cut).starts_with("%PDF-"));
}

// The network process dies while a portal download is on its way, at the
// moment GIO's temporary file beside the shell's reserved destination is
// there (WebKit replaces the reservation through it): the download is a
// failed one, told to the log and to the cockpit, and nothing of it stays in
// the Downloads folder, that temporary file included.
TEST_F(DockDownloadsE2ETest, ADownloadWhoseNetworkProcessDiesFailsAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal(
      {{"LD_PRELOAD", ZAV_E2E_STOP_AT_TEMP_RENAME}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/slow.pdf?ms=120000"}});
  const fs::path downloads = home() / "Downloads";
  // The preloaded shim stops the network process just before it renames the
  // temporary file over the destination.
  auto stopped = [&] {
    const auto network = network_processes();
    return !network.empty() && std::all_of(network.begin(), network.end(), [&](pid_t pid) {
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      return close != std::string::npos && stat.compare(close, 4, ") T ") == 0;
    });
  };
  ASSERT_TRUE(wait_for(stopped, kPage))
      << "the download never got to its temporary file: "
      << fw::Json(records("dock-download")).dump() << " " << fw::Json(in_downloads()).dump();
  const auto names = in_downloads();
  ASSERT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with(".goutputstream-");
  })) << fw::Json(names).dump();
  const auto network = network_processes();
  for (pid_t pid : network) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;

  auto failed = [&] {
    for (const auto& r : records("dock-download"))
      if (text(r, "action") == "failed") return true;
    return false;
  };
  EXPECT_TRUE(wait_for(failed, kPage))
      << "no failed record: " << fw::Json(records("dock-download")).dump();
  auto told = [&] {
    for (auto& r : reports_of("dock-download"))
      if (r["payload"] == fw::Json{{"carrier", "nationallife"}, {"ok", false}}) return true;
    return false;
  };
  EXPECT_TRUE(wait_for(told, kPage)) << "the cockpit never heard of the failure";
  auto left = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads, ec))
      names.push_back(e.path().filename().string());
    return names;
  };
  EXPECT_TRUE(wait_for([&] { return left().empty(); }, kPage))
      << "left in Downloads: " << fw::Json(left()).dump();
}

// The agent quits (the window closes, as by SIGTERM) while a download runs
// and WebKit's network process is stopped: the shell still ends at once,
// the download ends failed in the log, and nothing of it stays in Downloads,
// neither then nor once the network process has gone on and ended.
TEST_F(DockDownloadsE2ETest, AQuitBesideAStoppedNetworkProcessLeavesNothingOfTheDownload) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());
  auto resume = stopped_download();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(::kill(shell()->pid(), SIGTERM), 0);
  ASSERT_TRUE(shell()->wait_exit(std::chrono::seconds(30))) << "the shell did not end";
  EXPECT_EQ(shell()->exit_code(), std::optional<int>(0)) << shell()->describe();
  EXPECT_EQ(in_downloads(), std::vector<std::string>{});
  bool failed = false;
  for (const auto& r : records("dock-download"))
    failed = failed || (text(r, "action") == "failed" && text(r, "to").ends_with("slow.pdf"));
  EXPECT_TRUE(failed) << "the download never ended: " << fw::Json(records("dock-download")).dump();
  resume.reset();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // what it might still do, it does now
  EXPECT_EQ(in_downloads(), std::vector<std::string>{});
}

// A run killed outright (its network process stopped, then killed too) left
// a half download behind: the next start removes the files that download
// named, and leaves those it never named, even beside them.
TEST_F(DockDownloadsE2ETest, AStartRemovesWhatAKilledRunsDownloadLeftAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());
  {
    auto resume = stopped_download();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(shell()->pid(), SIGKILL), 0);
    ASSERT_TRUE(shell()->wait_exit(std::chrono::seconds(30)));
  }
  const fs::path downloads = home() / "Downloads";
  ASSERT_EQ(in_downloads(), (std::vector<std::string>{"slow.pdf", "slow.pdf.wkdownload"}))
      << "the killed run left no half download to clear";
  for (const char* name : {"mine.pdf", "mine.pdf.wkdownload", "notes.txt"})
    std::ofstream(downloads / name) << "";

  std::map<std::string, std::string> extra;
  const fs::path hosts = dir() / "dock-hosts.json";
  extra.emplace("ZAV_DOCK_HOSTS_FILE", hosts.string());
  Child* again = launch("again", extra);
  ASSERT_NE(again, nullptr);
  bool up = false;
  for (int i = 0; i < 300 && !up && again->running(); ++i) {
    up = has_window(kWindowTitle);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "the second start never showed its window: " << again->describe();
  EXPECT_EQ(in_downloads(),
            (std::vector<std::string>{"mine.pdf", "mine.pdf.wkdownload", "notes.txt"}));
  EXPECT_FALSE(fs::exists(data_folder() / "downloads-in-flight"));
}

// A record is a list of names, not a proof: a planted one naming files
// outside Downloads, another user's empty file and a finished file beside a
// working file leaves them all alone, while the shell's own leftovers in
// Downloads (an empty reservation and its working file) go, told on
// standard error.
TEST_F(DockDownloadsE2ETest, APlantedRecordRemovesOnlyTheShellsOwnLeftovers) {
  const fs::path downloads = home() / "Downloads";
  fs::create_directories(downloads);
  const auto plant = [](const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  plant(downloads / "halfway.pdf", "");
  plant(downloads / "halfway.pdf.wkdownload", "%PDF-1.4 half");
  plant(downloads / "statement.pdf", "%PDF-1.4 " + std::string(5400 - 9, 's'));
  plant(downloads / "statement.pdf.wkdownload", "");
  plant(downloads / "theirs.pdf", "");
  plant(downloads / "theirs.pdf.wkdownload", "");
  ASSERT_EQ(::geteuid(), 0u) << "the test makes another user's file";
  ASSERT_EQ(::chown((downloads / "theirs.pdf").c_str(), 65534, 65534), 0);
  const fs::path beside_home = home() / "beside-home.pdf";
  const fs::path in_temp = folders().tmp() / "in-temp.pdf";
  fs::create_directories(in_temp.parent_path());
  plant(beside_home, "");
  plant(in_temp, "");
  plant(home() / "escaped.pdf", "");
  const std::vector<fs::path> named = {
      downloads / "halfway.pdf",
      downloads / "statement.pdf",
      downloads / "theirs.pdf",
      beside_home,
      in_temp,
      downloads / ".." / "escaped.pdf",
  };
  std::string record;
  for (const auto& p : named) record += p.string() + '\0';
  fs::create_directories(data_folder());
  plant(data_folder() / "downloads-in-flight", record);

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(in_downloads(), (std::vector<std::string>{"statement.pdf", "statement.pdf.wkdownload",
                                                      "theirs.pdf", "theirs.pdf.wkdownload"}));
  EXPECT_EQ(fs::file_size(downloads / "statement.pdf"), 5400u);
  for (const auto& p : {beside_home, in_temp, home() / "escaped.pdf"})
    EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(data_folder() / "downloads-in-flight"));
  // Only what went is told.
  std::set<std::string> told;
  std::istringstream err(read_file(dir() / "shell.stderr"));
  const std::string head = "zav-desktop: removed ", tail = ", left unfinished by an earlier run";
  for (std::string line; std::getline(err, line);)
    if (line.starts_with(head) && line.ends_with(tail))
      told.insert(line.substr(head.size(), line.size() - head.size() - tail.size()));
  EXPECT_EQ(told, (std::set<std::string>{(downloads / "halfway.pdf").string(),
                                         (downloads / "halfway.pdf.wkdownload").string()}));
}

// The shell runs out of descriptors while server reads, keychain reads and
// portal downloads are under way (its soft limit a few above what it has
// open): it never aborts, what cannot be had fails with a sentence that says
// so, every download that started ends in the log, and once descriptors are
// back reads and downloads work again, the document tab included.
TEST_F(DockDownloadsE2ETest, OutOfDescriptorsTheShellFailsActsClearlyAndRecovers) {
  // Started with a soft limit below its hard one: the shell takes it all.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GT(own.rlim_max, 512u) << "the test needs room below the hard limit";
  {
    rlimit low{256, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::shared_ptr<void> restore(nullptr, [&](void*) { ::setrlimit(RLIMIT_NOFILE, &own); });
    ASSERT_NO_FATAL_FAILURE(start_on_portal());
  }
  const pid_t pid = shell()->pid();
  rlimit taken{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &taken), 0);
  EXPECT_EQ(taken.rlim_cur, own.rlim_max) << "the shell kept a soft limit below its hard one";

  auto open_now = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  };
  const rlimit scarce{open_now() + 6, taken.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &scarce, nullptr), 0);
  ASSERT_TRUE(
      drop("zav-cockpit-eval",
           "(function(){var s=window.__SHELL__;function rep(r){return fetch('/__test/"
           "report',{method:'POST',headers:{'Content-Type':'application/json'},"
           "body:JSON.stringify(r)});}"
           "for(var i=0;i<30;i++)(function(k){Promise.resolve(s.core.invoke('server_get',"
           "{path:'/api/slow?ms=300'})).then(function(v){rep({kind:'short-read',n:k,ok:"
           "true});},function(e){rep({kind:'short-read',n:k,ok:false,error:String(e)});});"
           "})(i);"
           "for(var j=0;j<10;j++)Promise.resolve(s.core.invoke('carrier_keychain',{req:{op:"
           "'held'}})).then(function(v){rep({kind:'short-key',ok:true,text:JSON.stringify"
           "(v)});},function(e){rep({kind:'short-key',ok:false,error:String(e)});});})();"));
  ASSERT_TRUE(drop("zav-carrier-eval-nationallife",
                   "for(var i=0;i<6;i++){var f=document.createElement('iframe');f.style.display="
                   "'none';f.src='/dl/quote.pdf?n='+i;document.body.appendChild(f);}"));
  EXPECT_TRUE(wait_for([&] { return reports_of("short-read").size() == 30; }, kPage))
      << "server reads answered: " << reports_of("short-read").size();
  for (const auto& r : reports_of("short-read")) {
    if (r.value("ok", false)) continue;
    const std::string why = text(r, "error");
    EXPECT_TRUE(why.find("Too many open files") != std::string::npos ||
                why.find("file descriptors") != std::string::npos ||
                why.find("child processes") != std::string::npos)
        << why;
  }
  EXPECT_TRUE(wait_for([&] { return reports_of("short-key").size() == 10; }, kPage))
      << "keychain reads answered: " << reports_of("short-key").size();
  // Every download that started ended, in the log.
  auto ends = [&] {
    std::size_t accepted = 0, ended = 0;
    for (const auto& r : records("dock-download")) {
      const std::string action = text(r, "action");
      accepted += action == "accepted";
      ended += action == "finished" || action == "failed";
    }
    return std::pair{accepted, ended};
  };
  EXPECT_TRUE(wait_for(
      [&] {
        auto [accepted, ended] = ends();
        return accepted == 6 && ended == 6;
      },
      kPage))
      << fw::Json(records("dock-download")).dump();
  ASSERT_TRUE(shell()->running()) << shell()->describe();

  // Descriptors back: a read, a download and its document tab.
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &taken, nullptr), 0);
  fw::Json read = invoke("server_get", {{"path", "/api/slow?ms=10"}});
  EXPECT_EQ(read.value("ok", false), true) << read.dump();
  EXPECT_EQ(text(read, "text"), fw::dump_json(fw::Json("slow answer\n"))) << read.dump();
  const std::size_t before = ends().second;
  ASSERT_TRUE(drop("zav-carrier-eval-nationallife",
                   "var f=document.createElement('iframe');f.style.display='none';"
                   "f.src='/dl/quote.pdf?n=after';document.body.appendChild(f);"));
  EXPECT_TRUE(wait_for([&] { return ends().second > before; }, kPage));
  EXPECT_TRUE(
      wait_for([&] { return has_webview("carrier_nationallife:doc"); }, std::chrono::seconds(30)))
      << "the document tab never opened once descriptors were back";
  EXPECT_TRUE(shell()->running()) << shell()->describe();
}

}  // namespace
}  // namespace e2e

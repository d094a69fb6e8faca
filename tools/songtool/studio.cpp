// songtool studio FILE: a tracker in the browser for one song source, served from this machine.
//
// The page (tools/songtool/studio/, installed with the program) draws the song and sends edits;
// the server rewrites the one cell's text in the file, all or nothing, and keeps a backup of the
// version it started on beside it. Every request carries a secret made at start-up in its path,
// names a loopback host, and a request that changes anything comes from the studio's own page
// (studio_access.h).

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "io/atomic_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/studio_access.h"
#include "tools/songtool/studio_song.h"
#include "tools/songtool/studio_transport.h"

extern char** environ;

namespace songtool {
namespace {

struct StudioOptions {
  std::string input;
  int port = 0;
  bool noBrowser = false;
  std::string listen;
  std::string audio = "device";
};

// The page's files: only these names are served, so no path a request names reaches anything
// else on disk.
struct StaticFile {
  const char* name;
  const char* type;
};
constexpr StaticFile kStaticFiles[] = {
    {"index.html", "text/html; charset=utf-8"},      {"studio.css", "text/css; charset=utf-8"},
    {"studio.js", "text/javascript; charset=utf-8"}, {"grid.js", "text/javascript; charset=utf-8"},
    {"keys.js", "text/javascript; charset=utf-8"},
};

// Where the page's files are: beside the program in the build tree, or installed under
// share/fernglow/studio.
std::string findStaticDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = exe.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "studio", dir.parent_path() / "share" / "fernglow" / "studio"}) {
    if (std::filesystem::is_regular_file(candidate / "index.html", error)) return candidate;
  }
  return {};
}

class Studio {
 public:
  Studio(std::string path, StudioSong song, StudioTransport& transport)
      : transport_(transport),
        path_(std::move(path)),
        backupPath_(path_ + ".backup"),
        song_(std::move(song)),
        startText_(song_.text()) {}

  std::string songJsonNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return songJson(song_, version_);
  }

  // An edit of one cell; the status and the JSON answer.
  int edit(const nlohmann::json& request, std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request.is_object() || !request.contains("version") || !request["version"].is_number())
      return fail(400, "the edit names no version", answer);
    if (request["version"].get<long>() != version_)
      return fail(409, "the song changed since the page read it", answer);
    CellPlace place;
    std::string value;
    try {
      place.pattern = request.at("pattern").get<int>();
      place.channel = request.at("channel").get<int>();
      place.command = request.at("command").get<bool>();
      place.column = request.at("column").get<int>();
      place.row = request.at("row").get<int>();
      value = request.at("value").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return fail(400, "the edit is not a cell, a place and a value", answer);
    }
    std::string text, error;
    if (!song_.editCell(place, value, text, error)) return fail(422, error, answer);
    if (!adopt(std::move(text), error)) return fail(500, error, answer);
    undo_.push_back(previous_);
    redo_.clear();
    answer = songJson(song_, version_);
    return 200;
  }

  // Undo (back = true) or redo: the exact bytes of the version before (after) the last edit.
  int step(bool back, const nlohmann::json& request, std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request.is_object() || !request.contains("version") || !request["version"].is_number() ||
        request["version"].get<long>() != version_)
      return fail(409, "the song changed since the page read it", answer);
    std::vector<std::string>& from = back ? undo_ : redo_;
    if (from.empty()) return fail(422, back ? "nothing to undo" : "nothing to redo", answer);
    std::string text = from.back();
    std::string error;
    if (!adopt(std::move(text), error)) return fail(500, error, answer);
    from.pop_back();
    (back ? redo_ : undo_).push_back(previous_);
    answer = songJson(song_, version_);
    return 200;
  }

 private:
  static int fail(int status, const std::string& message, std::string& answer) {
    answer = nlohmann::json{{"error", message}}.dump();
    return status;
  }

  // Writes the new text (the backup of the start version first, once), then takes it as the
  // song. The song stays as it was when the file cannot be written.
  bool adopt(std::string text, std::string& error) {
    if (!backupWritten_) {
      if (!fg::writeFileAtomically(backupPath_, startText_, error)) return false;
      backupWritten_ = true;
    }
    StudioSong next;
    if (!next.load(text, error)) return false;
    if (!fg::writeFileAtomically(path_, text, error)) return false;
    previous_ = song_.text();
    song_ = std::move(next);
    ++version_;
    transport_.newVersion(song_.image(), channelNames(song_));
    return true;
  }

 public:
  static std::vector<std::string> channelNames(const StudioSong& song) {
    std::vector<std::string> names;
    for (const auto& c : song.map().channels) names.push_back(c.name);
    return names;
  }

 private:
  StudioTransport& transport_;
  std::mutex mutex_;
  const std::string path_;
  const std::string backupPath_;
  StudioSong song_;
  const std::string startText_;
  std::string previous_;
  bool backupWritten_ = false;
  long version_ = 1;
  std::vector<std::string> undo_;
  std::vector<std::string> redo_;
};

// The server's handler threads. The command runs in round toward zero, as loading a song needs;
// every thread it makes switches to round to nearest first.
class NearestPool final : public httplib::TaskQueue {
 public:
  explicit NearestPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::fesetround(FE_TONEAREST);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

void setCommonHeaders(httplib::Response& res) {
  // The secret is in the path: no page may learn it from a Referer, and nothing is cached.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden\n", "text/plain");
  setCommonHeaders(res);
}

// The checks every request passes before any handler sees it.
httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res,
                                       const std::string& secret, const std::string& extraHost) {
  if (!isLoopbackHost(req.get_header_value("Host"), extraHost)) {
    refuse(res);
    return httplib::Server::HandlerResponse::Handled;
  }
  const std::string prefix = "/" + secret;
  const std::string_view path(req.path);
  const bool secretGiven =
      path.size() > 1 &&
      sameSecret(path.substr(1, std::min(path.size() - 1, secret.size())), secret) &&
      (path.size() == prefix.size() || path[prefix.size()] == '/');
  if (!secretGiven) {
    refuse(res);
    return httplib::Server::HandlerResponse::Handled;
  }
  const bool changes = req.method != "GET" && req.method != "HEAD";
  if (changes && !originMatchesHost(req.get_header_value("Origin"), req.get_header_value("Host"))) {
    refuse(res);
    return httplib::Server::HandlerResponse::Handled;
  }
  setCommonHeaders(res);
  return httplib::Server::HandlerResponse::Unhandled;
}

void route(httplib::Server& server, Studio& studio, StudioTransport& transport,
           const std::string& secret, const std::string& staticDir) {
  const std::string base = "/" + secret;
  server.Get(base, [base](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(base + "/");
  });
  for (const StaticFile& file : kStaticFiles) {
    const std::string name = file.name;
    const std::string type = file.type;
    const std::string full = staticDir + "/" + name;
    auto serve = [full, type](const httplib::Request&, httplib::Response& res) {
      std::vector<uint8_t> bytes;
      std::string error;
      if (!fg::readWholeFile(full, bytes, error)) {
        res.status = 404;
        return;
      }
      res.set_content(std::string(bytes.begin(), bytes.end()), type.c_str());
    };
    server.Get(base + "/" + name, serve);
    if (name == "index.html") server.Get(base + "/", serve);
  }
  server.Get(base + "/api/song", [&studio](const httplib::Request&, httplib::Response& res) {
    res.set_content(studio.songJsonNow(), "application/json");
  });
  auto post = [&server, &studio, base](const std::string& name, auto body) {
    server.Post(base + "/api/" + name,
                [&studio, body](const httplib::Request& req, httplib::Response& res) {
                  const nlohmann::json request =
                      nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
                  std::string answer;
                  res.status = body(studio, request, answer);
                  res.set_content(answer, "application/json");
                });
  };
  server.Get(base + "/api/state", [&transport](const httplib::Request&, httplib::Response& res) {
    const TransportState t = transport.state();
    res.set_content(nlohmann::json{{"playing", t.playing},
                                   {"order", t.order},
                                   {"pattern", t.pattern},
                                   {"row", t.row},
                                   {"mutes", t.mutes},
                                   {"error", t.error}}
                        .dump(),
                    "application/json");
  });
  auto control = [&server, &transport, base](const std::string& name, auto body) {
    server.Post(base + "/api/" + name,
                [&transport, body](const httplib::Request& req, httplib::Response& res) {
                  const nlohmann::json request =
                      nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
                  try {
                    body(transport, request);
                    res.set_content("{}", "application/json");
                  } catch (const nlohmann::json::exception&) {
                    res.status = 400;
                    res.set_content(R"({"error":"not a transport request"})", "application/json");
                  }
                });
  };
  control("play", [](StudioTransport& t, const nlohmann::json& r) {
    t.play(r.at("order").get<int>(), r.at("row").get<int>());
  });
  control("stop", [](StudioTransport& t, const nlohmann::json&) { t.stop(); });
  control("mutes", [](StudioTransport& t, const nlohmann::json& r) {
    t.setMutes(r.at("mask").get<uint32_t>());
  });
  post("edit", [](Studio& s, const nlohmann::json& r, std::string& a) { return s.edit(r, a); });
  post("undo",
       [](Studio& s, const nlohmann::json& r, std::string& a) { return s.step(true, r, a); });
  post("redo",
       [](Studio& s, const nlohmann::json& r, std::string& a) { return s.step(false, r, a); });
}

// Opens the page in the default browser. The URL holds the secret, and a program's arguments
// can be read by every local user, so the browser is given a file only the user can read that
// sends it on to the URL.
void openBrowser(const std::string& url) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? runtime : "/tmp";
  std::string path = dir + "/songtool-studio-XXXXXX.html";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), 5);  // mode 0600
  if (fd < 0) {
    printError("songtool: cannot make the file that opens the browser; open " +
               std::string("the URL above"));
    return;
  }
  const std::string page = "<!DOCTYPE html><meta http-equiv=\"refresh\" content=\"0; url=" + url +
                           "\"><title>songtool studio</title>\n";
  const bool written = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
  ::close(fd);
  if (!written) return;
  char* argv[] = {const_cast<char*>("xdg-open"), name.data(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    printError("songtool: cannot start xdg-open; open the URL above in a browser");
}

int runStudio(const StudioOptions& o) {
  // SIGINT and SIGTERM end the studio, taken by the main thread between its rounds; every
  // thread (the Engine's workers, the server's) is made after this and has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  fg::prepareEngine();
  if (o.audio == "browser") {
    // Accepting it and playing through the device instead would be a surprise at the far end
    // of an SSH tunnel.
    printError(
        "songtool: --audio browser is not available yet; the studio plays through the "
        "audio device (--audio device)");
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!fg::readWholeFile(o.input, bytes, error, fg::kMaxSourceBytes)) {
    printError("songtool: " + error);
    return kExitBadInput;
  }
  // The source is read as compile reads it, in round to nearest; the Engine is loaded in
  // round toward zero, as every program loads a song.
  StudioSong song;
  std::fesetround(FE_TONEAREST);
  const bool compiled = song.load(std::string(bytes.begin(), bytes.end()), error);
  std::fesetround(FE_TOWARDZERO);
  if (!compiled) {
    printError("songtool: " + o.input + ":" + error);
    return kExitBadInput;
  }
  StudioTransport transport;
  if (!transport.begin(song.image(), Studio::channelNames(song), error)) {
    printError("songtool: " + o.input + ": " + error);
    return kExitBadInput;
  }
  const std::string staticDir = findStaticDirectory();
  if (staticDir.empty()) {
    printError("songtool: the studio's page is not installed beside the program");
    return kExitBadInput;
  }
  const std::string secret = makeStudioSecret();
  if (secret.empty()) {
    printError("songtool: no random secret for the studio: " + std::string(std::strerror(errno)));
    return kExitWriteFailed;
  }
  if (!o.listen.empty())
    printError("songtool: warning: the studio listens on " + o.listen +
               ", where other machines may reach it; only the secret in the URL keeps them out");

  Studio studio(o.input, std::move(song), transport);
  std::vector<std::unique_ptr<httplib::Server>> servers;
  const std::vector<std::string> addresses = o.listen.empty()
                                                 ? std::vector<std::string>{"127.0.0.1", "::1"}
                                                 : std::vector<std::string>{o.listen};
  int port = o.port;
  for (const std::string& address : addresses) {
    auto server = std::make_unique<httplib::Server>();
    server->set_pre_routing_handler(
        [secret, extra = o.listen](const httplib::Request& req, httplib::Response& res) {
          return admit(req, res, secret, extra);
        });
    server->set_payload_max_length(size_t(1) << 20);
    // A browser keeps several connections open, each holding a thread while it waits for its
    // next request: enough threads that the page's own requests never queue behind them.
    server->new_task_queue = [] { return new NearestPool(32); };
    server->set_keep_alive_timeout(2);
    route(*server, studio, transport, secret, staticDir);
    bool bound;
    if (port == 0) {
      port = server->bind_to_any_port(address);
      bound = port > 0;
    } else {
      bound = server->bind_to_port(address, port);
    }
    if (!bound && servers.empty()) {
      printError("songtool: cannot listen on " + address + " port " + std::to_string(o.port));
      return kExitWriteFailed;
    }
    // A machine without IPv6 serves 127.0.0.1 alone.
    if (bound) servers.push_back(std::move(server));
  }
  const std::string host = addresses.front().find(':') != std::string::npos
                               ? "[" + addresses.front() + "]"
                               : addresses.front();
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/" + secret + "/";
  std::printf("songtool studio: %s\n", url.c_str());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (auto& server : servers)
    threads.emplace_back([s = server.get()] {
      std::fesetround(FE_TONEAREST);
      s->listen_after_bind();
    });
  if (!o.noBrowser) openBrowser(url);
  const timespec now{0, 0};
  transport.serve([&] { return sigtimedwait(&stopSignals, nullptr, &now) > 0; });
  for (auto& server : servers) server->stop();
  for (std::thread& t : threads) t.join();
  return kExitOk;
}

}  // namespace

CommandRun declareStudio(CLI::App& app) {
  app.description(
      "Serves a tracker for the song source FILE to the browser on this machine and opens it "
      "(xdg-open) unless --no-browser; the URL, with its secret, goes to standard output. Every "
      "edit rewrites that cell's text in FILE, completely or not at all; FILE.backup keeps the "
      "version the studio started on. Ends on Ctrl-C. See docs/studio.md.");
  auto o = std::make_shared<StudioOptions>();
  app.add_option("FILE", o->input)->required();
  app.add_option("--port", o->port, "listen on port N (default: any free port)")
      ->check(CLI::Range(0, 65535).description(""))
      ->type_name("N");
  app.add_flag("--no-browser", o->noBrowser, "print the URL only");
  app.add_option("--listen", o->listen,
                 "listen on ADDR instead of 127.0.0.1 and ::1 (a warning says why that is risky)")
      ->type_name("ADDR");
  app.add_option("--audio", o->audio,
                 "where the sound goes: device (default); browser is not available yet")
      ->check(CLI::IsMember({"device", "browser"}).description(""))
      ->type_name("device|browser");
  return [o] { return runStudio(*o); };
}

}  // namespace songtool

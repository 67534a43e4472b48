// The loopback media server: only its token, its own Host and GET/HEAD are answered; byte ranges
// come back exact, paced past a first burst; names with spaces and percent signs survive the address; a file that
// shrinks while it is sent cuts that answer and nothing else; only recordings inside the data root are served;
// connections, however many and however left, give their handles back; requests dripped in never hold a slot from
// the player; and the page's policy and head name it.
#include <arpa/inet.h>
#include <dirent.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/gui/media_server.hpp"
#include "support/link_swapper.hpp"
#include "support/percent_encode.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace tessaverdin::platform::gui;
using tessaverdin::testing::LinkSwapper;
using tessaverdin::testing::percent_encode;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::wait_until;
using tessaverdin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The server on a main loop of its own thread, as the window runs it on its own.
class Running {
 public:
  explicit Running(fs::path root, MediaServer::Limits limits = {}) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, root, limits] {
      g_main_context_push_thread_default(ctx_);
      {
        MediaServer server([root]() -> std::optional<fs::path> { return root; }, limits);
        {
          std::lock_guard<std::mutex> g(lock_);
          base_ = server.base_url();
          origin_ = server.origin();
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
      }
      g_main_context_pop_thread_default(ctx_);
    });
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return !base_.empty(); });
  }
  ~Running() {
    g_main_context_invoke(
        ctx_,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  const std::string& base() const { return base_; }
  const std::string& origin() const { return origin_; }
  std::string host() const { return origin_.substr(7); }
  int port() const { return std::stoi(origin_.substr(origin_.rfind(':') + 1)); }
  // The path part of a file's address.
  std::string target(const fs::path& file) const {
    return base_.substr(origin_.size()) + percent_encode(file.string());
  }

 private:
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::string base_, origin_;
};

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// A client connection to the server; -1 when none. It gives up on a silent server after
// `patience_seconds` (0: it waits as long as the server keeps the connection).
int connect_to(int port, int patience_seconds = 5) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval patience{patience_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request over a plain socket, so that every header is the test's own; the reply read to its
// end (the server closes the connection when asked).
Reply request(int port, const std::string& method, const std::string& target, const std::string& host,
              const std::string& extra = "", std::size_t read_at_most = std::string::npos,
              const std::function<void()>& after_head = {}) {
  int fd = connect_to(port, 0);
  if (fd < 0) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string all;
  char buf[65536];
  bool head_seen = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
    if (!head_seen && all.find("\r\n\r\n") != std::string::npos) {
      head_seen = true;
      if (after_head) after_head();
    }
    if (all.size() > read_at_most) break;
  }
  ::close(fd);
  Reply r;
  std::size_t cut = all.find("\r\n\r\n");
  if (cut == std::string::npos) return r;
  r.head = all.substr(0, cut);
  r.body = all.substr(cut + 4);
  r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "Tessaverdin";
    fs::create_directories(root / "Physics" / "s1");
    file = root / "Physics" / "s1" / "audio.wav";
    write_text(file, content);
  }
  TempDir tmp;
  fs::path root;
  fs::path file;
  std::string content = pattern(300000);
};

TEST_F(MediaServerTest, RangesComeBackExactAndTheWholeFileWithoutOne) {
  Running s(root);
  struct Case {
    const char* range;
    int status;
    std::size_t first, count;
    const char* content_range;
  };
  const Case cases[] = {
      {"", 200, 0, 300000, nullptr},
      {"Range: bytes=1000-1999\r\n", 206, 1000, 1000, "bytes 1000-1999/300000"},
      {"Range: bytes=299990-\r\n", 206, 299990, 10, "bytes 299990-299999/300000"},
      {"Range: bytes=-5\r\n", 206, 299995, 5, "bytes 299995-299999/300000"},
  };
  for (const auto& c : cases) {
    Reply r = request(s.port(), "GET", s.target(file), s.host(), c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, content.substr(c.first, c.count)) << c.range;
    if (c.content_range) {
      EXPECT_NE(r.head.find(std::string("Content-Range: ") + c.content_range), std::string::npos) << r.head;
    }
    EXPECT_NE(r.head.find("Content-Type: audio/wav"), std::string::npos) << r.head;
  }
  Reply past = request(s.port(), "GET", s.target(file), s.host(), "Range: bytes=400000-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_NE(past.head.find("Content-Range: bytes */300000"), std::string::npos) << past.head;
  Reply head = request(s.port(), "HEAD", s.target(file), s.host());
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 300000"), std::string::npos) << head.head;
  EXPECT_EQ(head.body, "");
}

// A header's value in a reply's head; empty when it has none.
std::string header_of(const Reply& r, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  std::size_t at = r.head.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return r.head.substr(at, r.head.find("\r\n", at) - at);
}

// The media engine keeps whatever it is sent until its own read-ahead limit stops the download:
// past a first burst an answer comes at the server's pace, not at the speed of the disk, and
// still whole and exact.
TEST_F(MediaServerTest, AnAnswerPastItsFirstBurstIsPacedNotPouredOut) {
  const std::string big = pattern(1200000);
  write_text(file, big);
  MediaServer::Limits limits;
  limits.bytes_per_second = 2000000;
  limits.burst_bytes = 200000;
  Running s(root, limits);
  struct Case {
    const char* what;
    const char* range;
    int status;
    std::size_t first, count;
    const char* content_range;
  };
  const Case cases[] = {
      {"the whole file", "", 200, 0, 1200000, ""},
      {"the rest from a place", "Range: bytes=100000-\r\n", 206, 100000, 1100000, "bytes 100000-1199999/1200000"},
      {"a closed range", "Range: bytes=0-899999\r\n", 206, 0, 900000, "bytes 0-899999/1200000"},
      {"a suffix", "Range: bytes=-700000\r\n", 206, 500000, 700000, "bytes 500000-1199999/1200000"},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    Reply r = request(s.port(), "GET", s.target(file), s.host(), c.range);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(header_of(r, "Content-Range"), c.content_range) << c.what;
    EXPECT_EQ(header_of(r, "Content-Length"), std::to_string(c.count)) << c.what;
    EXPECT_TRUE(r.body == big.substr(c.first, c.count)) << c.what << ": " << r.body.size() << " bytes";
    // Only the least time is certain: a busy machine makes any answer slower, never faster.
    const double least =
        static_cast<double>(c.count - limits.burst_bytes) / static_cast<double>(limits.bytes_per_second);
    EXPECT_GE(took, least * 0.9) << c.what;
  }
}

// A WAV's 44-byte header with the given byte rate (mono 16-bit, so the sample rate is half of it),
// followed by `data_bytes` of the pattern.
std::string wav_of(std::uint32_t byte_rate, std::size_t data_bytes) {
  std::string h = "RIFF....WAVEfmt ";
  const auto le = [&h](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(byte_rate / 2, 4);
  le(byte_rate, 4);
  le(2, 2);
  le(16, 2);
  h += "data";
  le(static_cast<std::uint32_t>(data_bytes), 4);
  return h + pattern(data_bytes);
}

// WebKit's network process keeps what it is sent ahead of the player for as long as the answer
// runs: a recording is paced by its own byte rate, a few times what the player takes at its
// fastest, not at a fixed rate that is twenty times faster than a mono lecture.
TEST_F(MediaServerTest, AWavIsPacedByItsOwnByteRateWithinTheServersLimits) {
  MediaServer::Limits limits;
  limits.bytes_per_second = 1000000;
  limits.burst_bytes = 300000;
  limits.pace_factor = 3;
  limits.burst_seconds = 1;
  Running s(root, limits);
  struct Case {
    const char* what;
    std::uint32_t byte_rate;
    std::size_t data_bytes;
    double pace, burst;
  };
  const Case cases[] = {
      {"a slow recording, at three times its rate", 100000, 600000, 300000, 100000},
      {"a fast one, at the server's own limits", 2000000, 1300000, 1000000, 300000},
  };
  for (const auto& c : cases) {
    const std::string wav = wav_of(c.byte_rate, c.data_bytes);
    write_text(file, wav);
    const auto began = std::chrono::steady_clock::now();
    Reply r = request(s.port(), "GET", s.target(file), s.host());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_TRUE(r.body == wav) << c.what << ": " << r.body.size() << " bytes";
    // Only the least time is certain: a busy machine makes any answer slower, never faster.
    EXPECT_GE(took, (static_cast<double>(wav.size()) - c.burst) / c.pace * 0.9) << c.what;
  }
}

TEST_F(MediaServerTest, OnlyItsTokenItsOwnHostAndReadingMethodsAreAnswered) {
  Running s(root);
  const std::string good = s.target(file);
  const std::string token = s.base().substr(s.origin().size() + 1, 32);
  std::string wrong_token = token;
  wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(request(s.port(), "GET", good, s.host()).status, 200);
  EXPECT_EQ(request(s.port(), "GET", "/" + wrong_token + "/" + percent_encode(file.string()), s.host()).status, 404);
  EXPECT_EQ(request(s.port(), "GET", "/" + percent_encode(file.string()), s.host()).status, 404);
  EXPECT_EQ(request(s.port(), "GET", "/" + token, s.host()).status, 404);
  // A name that resolves to the loopback address is not this server's name.
  EXPECT_EQ(request(s.port(), "GET", good, "rebound.example:" + std::to_string(s.port())).status, 421);
  EXPECT_EQ(request(s.port(), "GET", good, "localhost:" + std::to_string(s.port())).status, 421);
  Reply post = request(s.port(), "POST", good, s.host(), "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos) << post.head;
}

TEST_F(MediaServerTest, OnlyRecordingsInsideTheDataRootAreServed) {
  write_text(tmp.path() / "secret.wav", "secret");
  fs::create_directories(tmp.path() / "Tessaverdin-other");
  write_text(tmp.path() / "Tessaverdin-other" / "audio.wav", "secret");
  fs::create_symlink(tmp.path() / "secret.wav", root / "Physics" / "s1" / "linked.wav");
  fs::create_symlink(tmp.path(), root / "Physics" / "up");
  write_text(root / "Physics" / "s1" / "slides.pdf", "secret");
  write_text(root / ".config.json", "{\"secret\": 1}");
  Running s(root);
  const fs::path refused[] = {
      tmp.path() / "secret.wav",
      tmp.path() / "Tessaverdin-other" / "audio.wav",
      root / "Physics" / "s1" / "linked.wav",
      root / "Physics" / "up" / "secret.wav",
      root / "Physics" / "s1" / ".." / ".." / ".." / "secret.wav",
      root / "Physics" / "s1" / "slides.pdf",
      root / ".config.json",
  };
  for (const auto& p : refused) {
    Reply r = request(s.port(), "GET", s.target(p), s.host());
    // 403 from the data root's rules; the HTTP layer itself refuses a ".." with 400.
    EXPECT_TRUE(r.status == 403 || r.status == 400) << p << " " << r.status;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << p;
  }
}

TEST_F(MediaServerTest, NamesWithSpacesAndPercentSignsSurviveTheAddress) {
  fs::create_directories(root / "Café #1 100% sure" / "s 2");
  const fs::path odd = root / "Café #1 100% sure" / "s 2" / "audio.wav";
  write_text(odd, "odd name");
  Running s(root);
  Reply r = request(s.port(), "GET", s.target(odd), s.host());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "odd name");
}

TEST_F(MediaServerTest, AFileThatShrinksWhileSentCutsThatAnswerOnly) {
  const std::string big = pattern(8 * 1024 * 1024);
  write_text(file, big);
  Running s(root);
  Reply cut =
      request(s.port(), "GET", s.target(file), s.host(), "", std::string::npos, [&] { fs::resize_file(file, 1000); });
  EXPECT_EQ(cut.status, 200);
  EXPECT_LT(cut.body.size(), big.size());
  Reply after = request(s.port(), "GET", s.target(file), s.host());
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, big.substr(0, 1000));
}

// Descriptors this process holds now.
int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n - 3;  // ".", ".." and the listing's own
}

// Sends `req` and reads until the head and `body_bytes` of the body have come (or the server
// ends); whether a head came.
bool exchange(int fd, const std::string& req, std::size_t body_bytes) {
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return false;
  std::string got;
  char buf[16384];
  for (;;) {
    std::size_t cut = got.find("\r\n\r\n");
    if (cut != std::string::npos && got.size() - cut - 4 >= body_bytes) return true;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return cut != std::string::npos;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// The process's descriptor limit lowered for one test, as a user's 1,024 is to the program.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(MediaServerTest, ConnectionsPastTheHandleLimitLeaveTheProgramItsHandles) {
  write_text(file, pattern(4 * 1024 * 1024));
  // The idle limit is a few seconds, and every wait below generous: on a loaded machine the test
  // itself may stand still for a second between connecting and sending, which a one-second limit
  // would take for a client that never speaks.
  MediaServer::Limits limits;
  limits.idle_seconds = 4;
  limits.connections = 16;
  constexpr int kPatience = 60;
  constexpr std::chrono::minutes kRelease{2};
  Running s(root, limits);
  const int before = open_descriptors();
  ScopedDescriptorLimit limit(static_cast<rlim_t>(before + 64));
  const std::string token_path = s.target(file);
  const std::string host = "Host: " + s.host() + "\r\n";
  // What a local program may leave behind, one connection each, a dozen times the limit in all:
  // a kept-alive answer, a GET given up after its head, a request without the token, a
  // connection that never says anything.
  struct Kind {
    const char* what;
    std::string request;
    std::size_t body_bytes;
  };
  const Kind kinds[] = {
      {"kept-alive range", "GET " + token_path + " HTTP/1.1\r\n" + host + "Range: bytes=0-99\r\n\r\n", 100},
      {"abandoned GET", "GET " + token_path + " HTTP/1.1\r\n" + host + "\r\n", 0},
      {"no token", "GET /" + percent_encode(file.string()) + " HTTP/1.1\r\n" + host + "\r\n", 0},
      {"silent", "", 0},
  };
  for (int i = 0; i < 800; ++i) {
    const Kind& k = kinds[i % 4];
    int fd = connect_to(s.port(), kPatience);
    ASSERT_GE(fd, 0) << "connection " << i << " (" << k.what << "): " << std::strerror(errno);
    bool answered = k.request.empty() || exchange(fd, k.request, k.body_bytes);
    ::close(fd);
    ASSERT_TRUE(answered) << "connection " << i << " (" << k.what << ") got no answer";
  }
  // Connections held open and left idle, more than the server takes at once: the ones past its
  // cap are closed at once, the rest once they idle.
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {
    int fd = connect_to(s.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    held.push_back(fd);
  }
  EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before + 40 + 4; }, kRelease))
      << open_descriptors() - before - 40 << " descriptors still held by the server";
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before + 4; }, kRelease))
      << open_descriptors() - before << " descriptors more than before";

  // The rest of the program still opens and writes its files (a take, the event log) ...
  std::vector<tessaverdin::platform::File> files;
  for (int i = 0; i < 32; ++i) {
    tessaverdin::platform::File f;
    ASSERT_EQ(tessaverdin::platform::create_new(tmp.path() / ("take" + std::to_string(i) + ".wav"), f), 0) << i;
    EXPECT_EQ(f.write_all("RIFF"), 0);
    files.push_back(std::move(f));
  }
  files.clear();
  // ... and the player is still served.
  Reply r = request(s.port(), "GET", token_path, s.host(), "Range: bytes=0-9\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, pattern(10));
}

// A local program that drips a request head, one header line at a time well inside the idle
// limit, and never ends it.
class Dripper {
 public:
  Dripper(int port, bool reconnect) : port_(port), reconnect_(reconnect), thread_([this] { run(); }) {}
  ~Dripper() {
    stop();
    thread_.join();
  }
  void stop() { stop_ = true; }
  // Connections the server has closed on it so far.
  int closed() const { return closed_; }

 private:
  void run() {
    while (!stop_) {
      int fd = connect_to(port_, 0);
      if (fd < 0) continue;
      const std::string start = "GET /drip HTTP/1.1\r\n";
      bool open = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0;
      for (int line = 0; open && !stop_; ++line) {
        // Wakes as soon as the server closes the connection, else sends the next line.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) > 0) {
          char c;
          open = ::recv(fd, &c, 1, MSG_DONTWAIT) > 0;
        } else {
          const std::string h = "X-Drip-" + std::to_string(line) + ": x\r\n";
          open = ::send(fd, h.data(), h.size(), MSG_NOSIGNAL) > 0;
        }
      }
      ::close(fd);
      if (!open) ++closed_;
      if (!reconnect_) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  int port_;
  bool reconnect_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// The idle limit restarts with every byte, so a drip of header lines held a connection for as
// long as it went on: a request must arrive whole within its own deadline. And while such drips
// hold every slot (reconnecting as soon as one is closed), a player that comes gets a slot at
// once, not a connection closed under it.
TEST_F(MediaServerTest, DrippedRequestHeadsNeitherHoldASlotNorStarveThePlayer) {
  MediaServer::Limits limits;
  limits.idle_seconds = 2;
  limits.head_seconds = 2;
  Running s(root, limits);
  {
    Dripper one(s.port(), false);
    EXPECT_TRUE(wait_until([&] { return one.closed() > 0; }, std::chrono::seconds(20)))
        << "a head dripped inside the idle limit kept its connection";
  }
  std::vector<std::unique_ptr<Dripper>> drips;
  for (int i = 0; i < 40; ++i) drips.push_back(std::make_unique<Dripper>(s.port(), true));
  // Every slot taken, and some drips already closed and back.
  ASSERT_TRUE(wait_until([&] {
    int closed = 0;
    for (const auto& d : drips) closed += d->closed();
    return closed >= 8;
  }));
  for (int play = 0; play < 5; ++play) {
    Reply r = request(s.port(), "GET", s.target(file), s.host(), "Range: bytes=1000-1099\r\n");
    EXPECT_EQ(r.status, 206) << "play " << play;
    EXPECT_EQ(r.body, content.substr(1000, 100)) << "play " << play;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (const auto& d : drips) d->stop();
}

// A session folder and a link to a folder outside trade places all the time: every answer is the
// real recording or a refusal, never the file of the same name outside.
TEST_F(MediaServerTest, AFolderSwappedForALinkNeverServesTheFileOutside) {
  write_text(root / "Physics" / "swap" / "audio.wav", "inside");
  write_text(tmp.path() / "away" / "audio.wav", "secret");
  fs::create_directory_symlink(tmp.path() / "away", root / "Physics" / "link");
  Running s(root);
  const std::string target = s.target(root / "Physics" / "swap" / "audio.wav");
  for (auto resolution : {tessaverdin::platform::BeneathResolution::automatic,
                          tessaverdin::platform::BeneathResolution::component_walk}) {
    tessaverdin::platform::set_beneath_resolution(resolution);
    int leaks = 0, served = 0;
    LinkSwapper swapper(root / "Physics" / "swap", root / "Physics" / "link");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (std::chrono::steady_clock::now() < until) {
      Reply r = request(s.port(), "GET", target, s.host());
      leaks += r.body.find("secret") != std::string::npos;
      served += r.status == 200;
    }
    EXPECT_EQ(leaks, 0) << "answers from outside the data root";
    EXPECT_GT(served, 0);
    EXPECT_GT(swapper.swaps(), 0u);
  }
  tessaverdin::platform::set_beneath_resolution(tessaverdin::platform::BeneathResolution::automatic);
}

TEST(MediaPage, ThePolicyAdmitsTheServerForMediaOnlyAndTheHeadNamesIt) {
  const std::string policy =
      "default-src 'self'; img-src 'self' asset:; media-src 'self' asset: blob:; connect-src 'self'";
  EXPECT_EQ(with_media_source(policy, "http://127.0.0.1:4242"),
            "default-src 'self'; img-src 'self' asset:; media-src 'self' asset: blob: http://127.0.0.1:4242; "
            "connect-src 'self'");
  EXPECT_EQ(with_media_source("media-src 'self'", "http://127.0.0.1:1"), "media-src 'self' http://127.0.0.1:1");
  EXPECT_EQ(with_media_source("default-src 'self'", "http://127.0.0.1:1"), "default-src 'self'");
  EXPECT_EQ(with_media_meta("<html><head><title>T</title></head></html>", "http://127.0.0.1:1/t/"),
            "<html><head><meta name=\"tessaverdin-media\" content=\"http://127.0.0.1:1/t/\" "
            "/><title>T</title></head></html>");
  EXPECT_EQ(with_media_meta("<p>no head</p>", "x"), "<p>no head</p>");
}

}  // namespace

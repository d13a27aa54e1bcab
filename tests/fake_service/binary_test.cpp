// The fake-analysis-service binary, run as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/curl_helper.h"

// Runs the fake service binary as a real process and checks what is visible from outside: its port
// line, its replies, its files and its exit status. Each test starts a `Child`, waits in
// `first_line` for the port, and passes that line through `port_of`. The serving tests then send a
// request with `curl_send`, stop the child with SIGTERM and collect the status in `wait_exit`. The
// port line comes first in every test, because the tests connect, and read the certificate file,
// without any further wait.
extern char** environ;

namespace kavrin::fake_service {
namespace {

using testing::curl_send;
using testing::CurlRequest;

// A child running the binary with its standard output on a pipe. Killed
// (and reaped) on destruction if still running.
class Child {
 public:
  // `argv` holds pointers into the strings of `args`, so it is built only after the program path
  // has been inserted; a later insert could move the strings. If the pipe or the spawn fails,
  // `pid_` is -1, which is why tests check `pid()` before anything else.
  explicit Child(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), KAVRIN_FAKE_SERVICE_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end. While it stayed open, `read` would never
    // report end of file, and `first_line` on a child that ended silently would wait out its whole
    // limit.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // Once a child has been waited for, its process number may belong to another process, so a
    // reaped child must not be signalled.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }

  // The first line of output, waiting at most `limit`.
  std::string first_line(std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Polling in slices of 100 ms lets the loop look at the deadline again even when the child
      // prints nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      // End of file means the child has closed its output, usually by ending. What was read so far
      // is returned, which is "" for a child that printed nothing.
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // Without a newline `find` gives npos and `substr` returns the whole text. Output read beyond
    // the first newline is discarded, so a second call would not see it.
    return line.substr(0, line.find('\n'));
  }

  // The exit status, or -1 when it has not ended within `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137 and cannot be
        // mistaken for the 0 or 1 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// "port 8443" gives 8443. A line with another beginning, the empty one included, gives 0, which
// the callers treat as failure.
int port_of(const std::string& line) {
  if (line.rfind("port ", 0) != 0) return 0;
  return std::atoi(line.c_str() + 5);
}

// The process number keeps test processes that run at the same time from sharing a file.
std::filesystem::path temp_file(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
}

TEST(FakeServiceBinaryTest, EndsByItselfAtTheTimeLimitWithExitZero) {
  Child child({"--http", "--time-limit", "2"});
  ASSERT_GT(child.pid(), 0);
  int port = port_of(child.first_line(std::chrono::seconds(20)));
  EXPECT_GT(port, 0);
  // The clock starts when the port line has been read, when part of the child's 2 seconds may
  // already be gone. The lower bound below is therefore 1 second, not 2.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

TEST(FakeServiceBinaryTest, ServesItsScriptOverHttpsAndStopsOnSigterm) {
  auto script = temp_file("fake-script.json");
  auto ca = temp_file("fake-ca.pem");
  {
    std::ofstream out(script);
    out << R"({"replies":[{"method":"POST","path":"/v1/quote","status":503,)"
           R"("content_type":"text/html","body":"<html>busy</html>"}]})";
  }
  // The 60 second limit also ends the child when the test process dies before `~Child` can kill
  // it.
  Child child({"--script", script.string(), "--ca-out", ca.string(), "--time-limit", "60"});
  ASSERT_GT(child.pid(), 0);
  int port = port_of(child.first_line(std::chrono::seconds(20)));
  ASSERT_GT(port, 0);
  std::ifstream in(ca);
  std::stringstream pem;
  pem << in.rdbuf();
  EXPECT_NE(pem.str().find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  CurlRequest r;
  r.method = "POST";
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/v1/quote";
  r.ca_pem = pem.str();
  r.body = "{}";
  auto reply = curl_send(r);
  EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "<html>busy</html>");

  // Status 0 shows that the binary handles the signal: death by an unhandled SIGTERM (15) would
  // come back as 143.
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
  std::filesystem::remove(script);
  std::filesystem::remove(ca);
}

// The request log holds the bearer token in memory only: after a request
// with a token, the only file the binary made is the authority's
// certificate, and no file under its folder holds the token.
TEST(FakeServiceBinaryTest, WritesNothingOfTheRequestsToDisk) {
  auto dir = temp_file("fake-disk");
  std::filesystem::create_directories(dir);
  auto ca = dir / "ca.pem";
  Child child({"--ca-out", ca.string(), "--time-limit", "60"}, dir.string());
  ASSERT_GT(child.pid(), 0);
  int port = port_of(child.first_line(std::chrono::seconds(20)));
  ASSERT_GT(port, 0);
  std::ifstream in(ca);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string token = "secret-token-5f2b9c";
  CurlRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/v1/account";
  r.ca_pem = pem.str();
  r.headers = {"Authorization: Bearer " + token};
  EXPECT_EQ(curl_send(r).status, 200);
  // The child is ended before the folder is searched, so anything it writes while shutting down is
  // looked at too.
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);

  std::vector<std::string> files;
  // The walk lists folders as well as files, so even an empty subfolder would make the comparison
  // with the single name "ca.pem" fail.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    files.push_back(entry.path().filename().string());
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_EQ(bytes.str().find(token), std::string::npos) << entry.path();
  }
  EXPECT_EQ(files, std::vector<std::string>{"ca.pem"});
  std::filesystem::remove_all(dir);
}

// A benchmark's run needs a pack of its own size; a count out of range is
// an error before any port.
TEST(FakeServiceBinaryTest, CreditsSetThePackOfTheAccount) {
  Child child({"--http", "--credits", "12345", "--time-limit", "60"});
  ASSERT_GT(child.pid(), 0);
  const int port = port_of(child.first_line(std::chrono::seconds(20)));
  ASSERT_GT(port, 0);
  CurlRequest r;
  r.method = "GET";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/account";
  auto reply = curl_send(r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"available_total\":12345"), std::string::npos) << reply.body;
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);

  // This child gets no time limit: it is expected to end by itself. Its output closes without a
  // line, and status 1 then tells a refusal from a slow start.
  Child refused({"--http", "--credits", "-1"});
  ASSERT_GT(refused.pid(), 0);
  EXPECT_EQ(refused.first_line(std::chrono::seconds(20)), "");
  EXPECT_EQ(refused.wait_exit(std::chrono::seconds(30)), 1);
}

TEST(FakeServiceBinaryTest, BadScriptIsAnErrorBeforeAnyPort) {
  auto script = temp_file("fake-bad-script.json");
  {
    std::ofstream out(script);
    // The entry names a method but no path and no reply.
    out << R"({"replies":[{"method":"GET"}]})";
  }
  Child child({"--http", "--script", script.string(), "--time-limit", "5"});
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(child.first_line(std::chrono::seconds(20)), "");
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 1);
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace kavrin::fake_service

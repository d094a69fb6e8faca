// Files written completely or not at all, also when the process is interrupted: the temporary
// file beside the output is removed when a signal ends the process and when a write fails at
// the file size limit; a WAV file written in pieces is the one written at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/atomic_file.h"
#include "io/temporary_files.h"
#include "io/wav_file.h"

namespace fg {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/fg-io-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(dir_)) all.push_back(e.path().filename());
    return all;
  }

 private:
  fs::path dir_;
};

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(WavWriter, PiecesGiveTheFileWrittenAtOnce) {
  Scratch dir;
  std::vector<int16_t> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37 - 20000);
  std::string error;
  ASSERT_TRUE(writeWavFile(dir.path("whole.wav"), WavFormat{}, samples.data(), 6000, error));
  WavWriter pieces;
  ASSERT_TRUE(pieces.open(dir.path("pieces.wav"), WavFormat{}, 6000, error));
  for (size_t at = 0; at < samples.size(); at += 300) pieces.write(&samples[at], 600);
  ASSERT_TRUE(pieces.commit(error)) << error;
  EXPECT_EQ(contents(dir.path("pieces.wav")), contents(dir.path("whole.wav")));
  EXPECT_EQ(contents(dir.path("pieces.wav")).size(), 44u + 6000u);
}

TEST(WavWriter, DataOfAnotherSizeThanTheHeaderSaysIsRefused) {
  Scratch dir;
  std::ofstream(dir.path("out.wav")) << "earlier";
  const char data[12] = {};
  for (size_t bytes : {size_t(8), size_t(12)}) {
    std::string error;
    WavWriter file;
    ASSERT_TRUE(file.open(dir.path("out.wav"), WavFormat{}, 10, error));
    file.write(data, bytes);
    EXPECT_FALSE(file.commit(error));
    EXPECT_NE(error.find("a header that says 10"), std::string::npos) << error;
  }
  EXPECT_EQ(contents(dir.path("out.wav")), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
}

// A signal that ends the process in the middle of a write takes the temporary file with it,
// ends the process as the signal does, and leaves the earlier file as it was.
TEST(TemporaryFilesDeathTest, ASignalRemovesThem) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    Scratch dir;
    std::ofstream(dir.path("out.wav")) << "earlier";
    EXPECT_EXIT(
        {
          AtomicFile file;
          std::string error;
          if (!file.open(dir.path("out.wav"), error)) std::_Exit(1);
          file.write(std::string(100000, 'x'));
          ::raise(signal);
          std::_Exit(2);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(contents(dir.path("out.wav")), "earlier");
  }
}

// A signal the process was started with ignored stays ignored.
TEST(TemporaryFilesDeathTest, AnIgnoredSignalStaysIgnored) {
  Scratch dir;
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        AtomicFile file;
        std::string error;
        if (!file.open(dir.path("out.txt"), error)) std::_Exit(1);
        ::raise(SIGHUP);
        file.write("done");
        std::_Exit(file.commit(error) ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(contents(dir.path("out.txt")), "done");
}

// Past the file size limit the write fails (SIGXFSZ is ignored) and the commit reports it.
TEST(TemporaryFilesDeathTest, TheFileSizeLimitFailsTheWrite) {
  Scratch dir;
  std::ofstream(dir.path("out.wav")) << "earlier";
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = 65536;
        limit.rlim_max = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WavWriter file;
        std::string error;
        if (!file.open(dir.path("out.wav"), WavFormat{}, 1 << 20, error)) std::_Exit(1);
        const std::vector<char> block(4096);
        for (int i = 0; i < 256; ++i) file.write(block.data(), block.size());
        const bool failed = file.failed();
        std::fprintf(stderr, "%s\n", file.commit(error) ? "committed" : error.c_str());
        std::_Exit(failed ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "File too large");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(contents(dir.path("out.wav")), "earlier");
}

std::vector<std::string> notices;
void keepNotice(const std::string& line) {
  notices.push_back(line);
}

std::string host() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// A name that fits leaves room for no suffix: the temporary file's name takes a shorter piece
// of it, and a stale one of that shape is still known as the output's.
TEST(AtomicFile, ALongNameThatFitsIsWritten) {
  Scratch dir;
  const std::string name(250, 'n');
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.path(name), error)) << error;
  EXPECT_LE(file.temporaryPath().size(), 255u);
  EXPECT_EQ(file.temporaryPath().compare(0, 100, name, 0, 100), 0) << file.temporaryPath();
  file.write("done");
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(contents(dir.path(name)), "done");
}

// Temporary files that a process of this host left behind when it died (SIGKILL) are removed
// when the same output is written again; every other one stays.
TEST(AtomicFile, StaleTemporaryFilesOfTheOutputAreRemoved) {
  struct Case {
    std::string entry;
    bool removed;
  };
  const std::string me = host();
  const std::string gone = "999999";  // above the kernel's default pid_max
  const std::string alive = std::to_string(::getppid());
  const std::string tail = ".tmp-" + me + "-" + gone + "-abcdef";
  const std::string longName(250, 'n');
  const std::vector<Case> cases = {
      {longName.substr(0, 255 - tail.size()) + tail, true},
      {"out.wav.tmp-" + me + "-" + gone + "-abcdef", true},
      {"out.wav.tmp-elsewhere-" + gone + "-abcdef", false},
      {"out.wav.tmp-" + me + "-" + alive + "-abcdef", false},
      {"out.wav.tmp-" + me + "-" + std::to_string(::getpid()) + "-abcdef", false},
      {"other.wav.tmp-" + me + "-" + gone + "-abcdef", false},
      {"out.wav.tmp-" + me + "-" + gone + "-abc", false},
      {"out.wav.tmp-XXXXXX", false},
  };
  Scratch dir;
  for (const Case& c : cases) std::ofstream(dir.path(c.entry)) << "stale";
  notices.clear();
  setOutputNotice(keepNotice);
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.path("out.wav"), error)) << error;
  ASSERT_TRUE(file.commit(error)) << error;
  AtomicFile longFile;
  ASSERT_TRUE(longFile.open(dir.path(longName), error)) << error;
  ASSERT_TRUE(longFile.commit(error)) << error;
  setOutputNotice(nullptr);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path(c.entry)), c.removed) << c.entry;
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("a temporary file left by process 999999, which is gone"),
            std::string::npos)
      << notices[0];
}

// The sizes of a WAV file of unknown length are written at the end; when the data still
// buffered then meets the file size limit (or a full disk), the reason is the write's.
TEST(TemporaryFilesDeathTest, AFailureAtTheHeaderRewriteIsTheWrite) {
  Scratch dir;
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = 65536;
        limit.rlim_max = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WavWriter file;
        std::string error;
        if (!file.openUnsized(dir.path("out.wav"), WavFormat{}, error)) std::_Exit(1);
        // 8 bytes beyond the limit, which stay in the buffer until the header is completed.
        const char piece[8] = {};
        for (int i = 0; i < (65536 - 44) / 8 + 1; ++i) file.write(piece, sizeof piece);
        const bool failedBefore = file.failed();
        std::fprintf(stderr, "%s\n", file.commit(error) ? "committed" : error.c_str());
        std::_Exit(failedBefore ? 4 : 3);
      },
      ::testing::ExitedWithCode(3), "cannot write: File too large");
  EXPECT_TRUE(dir.names().empty());
}

// removeTemporaryFiles, for a program that ends itself at once.
TEST(TemporaryFiles, RemovedOnRequestUntilForgotten) {
  Scratch dir;
  std::ofstream(dir.path("a")) << "a";
  std::ofstream(dir.path("b")) << "b";
  const int a = registerTemporaryFile(dir.path("a").c_str());
  const int b = registerTemporaryFile(dir.path("b").c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  forgetTemporaryFile(b);
  removeTemporaryFiles();
  forgetTemporaryFile(a);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace fg

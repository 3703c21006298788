// The poll that the monitoring program makes every 30 s, measured through the library's exports against the
// scripted modem on a pseudo-terminal: the time of Gsm_ReadFromMemory beside the raw round trip of the same
// command lines over a pseudo-terminal to a second such modem, taken in turns with the reads, the process's
// CPU time while the port is open and idle, and its resident memory before and after many reads. Each modem
// runs as a process of its own (it records every line it answers), so this process holds only the host and
// the library.
//
// The library's overhead is what a read takes beyond the raw round trip and the engine's pauses. A busy
// machine slows the raw round trip as well, so the target is set on the overhead counted in raw round trips
// taken in turns with the reads; the overhead in milliseconds is printed beside it, and its own target holds
// on a quiet machine only.
//
//   gsm_poll_bench [reads=10000] [idle seconds=10]
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gsm/modem/at_processor.h"
#include "tests/support/gsm_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using gsm::test::GsmLibrary;

constexpr int kPort = 3;
constexpr int kRawPort = 4;  // the second modem, which only the raw round trips talk to
constexpr int kMessageIndex = 1;
constexpr uint32_t kBufferSize = 1023;
// The AT lines of one read as the library's default profile sends them.
const std::vector<std::string> kReadLines = {"AT+CPMS=\"SM\",\"SM\"\r", "AT+CMGR=1\r"};
// Lines that one read accepts, each costing the engine's pause.
constexpr int kLinesPerRead = 2;

constexpr double kTargetOverheadMs = 1.0;  // on a quiet machine
constexpr double kTargetOverheadInRoundTrips = 8.0;
constexpr double kTargetIdleCpuPercent = 0.1;
constexpr double kTargetGrowthKiB = 1024.0;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
  double Median = 0;
  double P99 = 0;
};

Stats Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.99)};
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The scripted modem's own command, serving COM<port> with one stored message until it is stopped.
class ModemProcess {
 public:
  explicit ModemProcess(int port) {
    char seedPath[] = "/tmp/gsm-poll-bench-seed-XXXXXX";
    const int seed = ::mkstemp(seedPath);
    Check(seed >= 0, "cannot write the modem's seed");
    seedPath_ = seedPath;
    const std::string text = "SM 1 text +79001234567 $GPRMC,123519,A,4807.038,N,01131.000,E\n";
    Check(::write(seed, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "seed write");
    ::close(seed);
    int out[2];
    Check(::pipe(out) == 0, "pipe");
    pid_ = ::fork();
    Check(pid_ >= 0, "fork");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(SCRIPTED_MODEM_PATH, "scripted_modem", "--port", std::to_string(port).c_str(), "--seed",
              seedPath_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    Check(std::fgets(line, sizeof line, lines) != nullptr, "the modem did not start");
    slavePath_ = std::string(line, std::strcspn(line, "\n"));
    Check(std::fgets(line, sizeof line, lines) != nullptr, "the modem printed no port map");
    portMap_ = std::string(line, std::strcspn(line, "\n"));  // GSM_SERIAL_PORTS=<port>=<slave>
    std::fclose(lines);
  }
  ~ModemProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(seedPath_.c_str());
  }
  const std::string& SlavePath() const { return slavePath_; }
  // Lets the library find this modem as its COM port, and no other.
  void MapForTheLibrary() const { ::putenv(::strdup(portMap_.c_str())); }

 private:
  pid_t pid_ = -1;
  std::string seedPath_;
  std::string slavePath_;
  std::string portMap_;
};

// Services the owner thread's context for ms, as a host's message loop does while it is idle.
void RunLoopFor(uint32_t ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      ms,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

void WaitReady(const GsmLibrary& lib) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (lib.Gsm_IsModemReady() != GSM_OK) {
    Check(Clock::now() < deadline, "the modem did not become ready");
    RunLoopFor(10);
  }
}

// One raw exchange: the line out, everything up to the final OK back.
void RawExchange(int fd, const std::string& line) {
  Check(::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()), "raw write");
  std::string reply;
  char chunk[512];
  while (reply.find("\r\nOK\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    Check(::poll(&p, 1, 5000) == 1, "raw reply timed out");
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    Check(n > 0, "raw read");
    reply.append(chunk, static_cast<size_t>(n));
  }
}

// The read's command lines straight over a pseudo-terminal, without the library.
class RawLine {
 public:
  explicit RawLine(const std::string& slavePath)
      : fd_(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    Check(fd_ >= 0, "cannot open the pseudo-terminal");
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
    RawExchange(fd_, "ATE0\r");
  }
  ~RawLine() { ::close(fd_); }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  double RoundTripMs() {
    const auto start = Clock::now();
    for (const std::string& line : kReadLines)
      RawExchange(fd_, line);
    return Ms(Clock::now() - start);
  }

 private:
  int fd_;
};

int Run(int reads, int idleSeconds) {
  const ModemProcess modem(kPort);
  const ModemProcess rawModem(kRawPort);
  modem.MapForTheLibrary();
  RawLine rawLine(rawModem.SlavePath());
  const GsmLibrary& lib = GsmLibrary::Get();
  Check(lib.Gsm_Initialization(nullptr, nullptr) == GSM_OK, "Gsm_Initialization");
  Check(lib.Gsm_Open(kPort, 0) == GSM_OK, "Gsm_Open");
  WaitReady(lib);

  // Idle: the port open, the host's loop running, nothing to do.
  const double cpuBefore = ProcessCpuSeconds();
  const auto idleStart = Clock::now();
  RunLoopFor(static_cast<uint32_t>(idleSeconds) * 1000);
  const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double idleCpuPercent = (ProcessCpuSeconds() - cpuBefore) / idleWall * 100.0;

  std::vector<char> buf(kBufferSize + 1);
  constexpr int kWarmUp = 20;
  for (int i = 0; i < kWarmUp; ++i) {
    Check(lib.Gsm_ReadFromMemory(GSM_MEM_SIM, kMessageIndex, buf.data(), kBufferSize) == GSM_OK, "read");
    rawLine.RoundTripMs();
  }
  // In turns, so that both meet the machine as it is at the time.
  std::vector<double> times;
  std::vector<double> rawTimes;
  times.reserve(static_cast<size_t>(reads));
  rawTimes.reserve(static_cast<size_t>(reads));
  const long rssBefore = ResidentKiB();
  for (int i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    Check(lib.Gsm_ReadFromMemory(GSM_MEM_SIM, kMessageIndex, buf.data(), kBufferSize) == GSM_OK, "read");
    times.push_back(Ms(Clock::now() - start));
    rawTimes.push_back(rawLine.RoundTripMs());
  }
  const long rssAfter = ResidentKiB();
  const Stats read = Summarise(times);
  const Stats raw = Summarise(rawTimes);
  Check(lib.Gsm_Finalization() == GSM_OK, "Gsm_Finalization");

  const double pauses = kLinesPerRead * static_cast<double>(gsm::TvqCustomATProcessor::kReplyPauseMs);
  const double overhead = read.Median - raw.Median - pauses;
  const double inRoundTrips = overhead / raw.Median;
  const double growthKiB = static_cast<double>(rssAfter - rssBefore);

  std::printf("Gsm_ReadFromMemory over a pseudo-terminal, %d reads (2 command lines each)\n", reads);
  std::printf("  %-34s %10s %10s\n", "", "median ms", "p99 ms");
  std::printf("  %-34s %10.3f %10.3f\n", "Gsm_ReadFromMemory", read.Median, read.P99);
  std::printf("  %-34s %10.3f %10.3f\n", "raw round trip, same lines", raw.Median, raw.P99);
  std::printf("  %-34s %10.3f\n", "engine pauses (2 x 20 ms)", pauses);
  std::printf("  %-34s %10.3f   (<= %.1f ms on a quiet machine)\n", "library overhead (median)", overhead,
              kTargetOverheadMs);
  std::printf("  %-34s %10.1f   target <= %.0f  %s\n", "overhead in raw round trips", inRoundTrips,
              kTargetOverheadInRoundTrips, inRoundTrips <= kTargetOverheadInRoundTrips ? "met" : "MISSED");
  std::printf("Idle with the port open for %.1f s: CPU %.4f%% of one core   target <= %.1f%%  %s\n", idleWall,
              idleCpuPercent, kTargetIdleCpuPercent,
              idleCpuPercent <= kTargetIdleCpuPercent ? "met" : "MISSED");
  std::printf(
      "Resident memory: %ld KiB before, %ld KiB after the reads, growth %.0f KiB   target < %.0f KiB  %s\n",
      rssBefore, rssAfter, growthKiB, kTargetGrowthKiB, growthKiB < kTargetGrowthKiB ? "met" : "MISSED");
  const bool met = inRoundTrips <= kTargetOverheadInRoundTrips && idleCpuPercent <= kTargetIdleCpuPercent &&
                   growthKiB < kTargetGrowthKiB;
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  try {
    return Run(std::max(reads, 1), std::max(idleSeconds, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gsm_poll_bench: %s\n", e.what());
    return 2;
  }
}

// The poll that the monitoring program makes every 30 s, measured through the library's exports against the
// scripted modem on a pseudo-terminal: the time of Gsm_ReadFromMemory beside the raw round trip of the same
// command lines over the same pseudo-terminal, the process's CPU time while the port is open and idle, and
// its resident memory before and after many reads.
//
//   gsm_poll_bench [reads=10000] [idle seconds=10]
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gsm/modem/at_processor.h"
#include "tests/support/gsm_library.h"
#include "tests/support/scripted_modem.h"

namespace {

using Clock = std::chrono::steady_clock;
using gsm::test::GsmLibrary;
using gsm::test::ScriptedModem;

constexpr int kPort = 3;
constexpr int kMessageIndex = 1;
constexpr uint32_t kBufferSize = 1023;
// The AT lines of one read as the library's default profile sends them.
const std::vector<std::string> kReadLines = {"AT+CPMS=\"SM\",\"SM\"\r", "AT+CMGR=1\r"};
// Lines that one read accepts, each costing the engine's pause.
constexpr int kLinesPerRead = 2;

constexpr double kTargetOverheadMs = 1.0;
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
  const auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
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

// Services the owner thread's context for ms, as a host's message loop does while it is idle.
void RunLoopFor(uint32_t ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(ms, [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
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

// The same command lines straight over the pseudo-terminal, without the library.
Stats RawRoundTrips(const std::string& slavePath, int samples) {
  const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(fd >= 0, "cannot open the pseudo-terminal");
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  RawExchange(fd, "ATE0\r");
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    for (const std::string& line : kReadLines)
      RawExchange(fd, line);
    times.push_back(Ms(Clock::now() - start));
  }
  ::close(fd);
  return Summarise(times);
}

int Run(int reads, int idleSeconds) {
  ScriptedModem modem(kPort);
  Check(modem.StoreDeliver("SM", kMessageIndex, "+79001234567", "$GPRMC,123519,A,4807.038,N,01131.000,E"),
        "cannot store the message");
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
  for (int i = 0; i < kWarmUp; ++i)
    Check(lib.Gsm_ReadFromMemory(GSM_MEM_SIM, kMessageIndex, buf.data(), kBufferSize) == GSM_OK, "read");
  const long rssBefore = ResidentKiB();
  std::vector<double> times;
  times.reserve(static_cast<size_t>(reads));
  for (int i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    Check(lib.Gsm_ReadFromMemory(GSM_MEM_SIM, kMessageIndex, buf.data(), kBufferSize) == GSM_OK, "read");
    times.push_back(Ms(Clock::now() - start));
  }
  const long rssAfter = ResidentKiB();
  const Stats read = Summarise(times);
  Check(lib.Gsm_Finalization() == GSM_OK, "Gsm_Finalization");

  const Stats raw = RawRoundTrips(modem.SlavePath(), std::min(reads, 1000));
  const double pauses = kLinesPerRead * static_cast<double>(gsm::TvqCustomATProcessor::kReplyPauseMs);
  const double overhead = read.Median - raw.Median - pauses;
  const double growthKiB = static_cast<double>(rssAfter - rssBefore);

  std::printf("Gsm_ReadFromMemory over a pseudo-terminal, %d reads (2 command lines each)\n", reads);
  std::printf("  %-34s %10s %10s\n", "", "median ms", "p99 ms");
  std::printf("  %-34s %10.3f %10.3f\n", "Gsm_ReadFromMemory", read.Median, read.P99);
  std::printf("  %-34s %10.3f %10.3f\n", "raw round trip, same lines", raw.Median, raw.P99);
  std::printf("  %-34s %10.3f\n", "engine pauses (2 x 20 ms)", pauses);
  std::printf("  %-34s %10.3f   target <= %.1f ms  %s\n", "library overhead (median)", overhead,
              kTargetOverheadMs, overhead <= kTargetOverheadMs ? "met" : "MISSED");
  std::printf("Idle with the port open for %.1f s: CPU %.4f%% of one core   target <= %.1f%%  %s\n", idleWall,
              idleCpuPercent, kTargetIdleCpuPercent, idleCpuPercent <= kTargetIdleCpuPercent ? "met" : "MISSED");
  std::printf("Resident memory: %ld KiB before, %ld KiB after the reads, growth %.0f KiB   target < %.0f KiB  %s\n",
              rssBefore, rssAfter, growthKiB, kTargetGrowthKiB, growthKiB < kTargetGrowthKiB ? "met" : "MISSED");
  const bool met = overhead <= kTargetOverheadMs && idleCpuPercent <= kTargetIdleCpuPercent &&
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

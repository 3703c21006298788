// The program's start-up over a year of journal, beside its start-up over an empty journal, and the report of
// the last month of that year. The tool fills a journal of N rows (one reading every 30 s up to now, so
// 1,000,000 rows are about a year of polls) and an empty one, starts the program on each several times, each
// a process of its own, and then builds the month's report with the report-period form.
//
// Start-up runs from the start of the process to the first turn of its event loop: the program's own run
// (RunProgram) has bound the modem library (which finds no port here), built its four forms and opened the
// main window, and waits for its timers, the first poll 30 s on. The hook that marks that turn is an argument
// of RunProgram, which the program itself does not pass. Each start gives its time (from the fork to the
// hook's report), the CPU time of the process until the hook, its resident set there and its peak until
// then; the web view's own helper processes are not counted. The targets hold the CPU time, which the load
// of a shared machine leaves alone, and the memory.
//
//   journal_bench [rows=1000000] [starts=7]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.h"
#include "app/period.h"
#include "app/program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStartUpMode = "--start-up";
constexpr double kPollSeconds = 30.0;
constexpr double kTargetRatio = 1.10;
// A reading as the demo's modem gives it: the log box's text of one poll.
constexpr const char* kReading = "$GPRMC,123519.0,A,5545.1234,N,03737.1190,E,000.0,000.0,170324,,A*6A\r\n";

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

struct Memory {
  long residentKiB = -1;
  long peakKiB = -1;
};

Memory OwnMemory() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) memory.residentKiB = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("VmHWM:", 0) == 0) memory.peakKiB = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return memory;
}

// The process's CPU time, all its threads.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The child: the program's run, reporting on the descriptor at the first turn of its event loop.
int StartUp(int reportFd, char* program) {
  char* arguments[] = {program, nullptr};
  return kordan::RunProgram(1, arguments, [reportFd] {
    const Memory memory = OwnMemory();
    const std::string line = std::to_string(memory.residentKiB) + " " + std::to_string(memory.peakKiB) + " " +
                             std::to_string(CpuSeconds()) + "\n";
    const bool written = ::write(reportFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // What follows the measured point (tearing down a web view that is still starting) is not measured.
    std::_Exit(written ? 0 : 1);
  });
}

struct StartUpRun {
  double seconds = 0;
  double cpuSeconds = 0;
  Memory memory;
};

// The child's own output (the web view's start-up lines) goes to a log beside the database, shown when a
// start fails.
StartUpRun MeasureStartUp(const QString& folder) {
  int report[2];
  Check(::pipe2(report, O_CLOEXEC) == 0, "pipe");
  const std::string fd = std::to_string(report[1]);
  const std::string workFolder = folder.toStdString();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    ::fcntl(report[1], F_SETFD, 0);
    if (::chdir(workFolder.c_str()) != 0) ::_exit(127);
    const int log = ::open("start-up.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execl("/proc/self/exe", "journal_bench", kStartUpMode, fd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  char text[128] = {};
  size_t length = 0;
  while (length < sizeof text - 1) {
    const ssize_t n = ::read(report[0], text + length, sizeof text - 1 - length);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (std::memchr(text, '\n', length) != nullptr) break;
  }
  StartUpRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (length == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream log(workFolder + "/start-up.log");
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    throw std::runtime_error("the program did not start in " + workFolder);
  }
  Check(std::sscanf(text, "%ld %ld %lf", &run.memory.residentKiB, &run.memory.peakKiB, &run.cpuSeconds) == 3,
        "bad report");
  return run;
}

// A database made from the schema, with rows journal rows: one every 30 s, the last now.
void MakeDatabase(const QString& path, long rows) {
  QFile schemaFile(QStringLiteral(KORDAN_SCHEMA_FILE));
  Check(schemaFile.open(QIODevice::ReadOnly), "no schema file");
  const QString schema = QString::fromUtf8(schemaFile.readAll());
  const QString name = QStringLiteral("fill");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    Check(db.open(), "cannot make " + path.toStdString());
    QSqlQuery query(db);
    for (QString statement : schema.split(QLatin1Char(';'))) {
      QStringList lines = statement.split(QLatin1Char('\n'));
      lines.removeIf([](const QString& line) { return line.trimmed().startsWith(QLatin1String("--")); });
      statement = lines.join(QLatin1Char('\n')).trimmed();
      if (!statement.isEmpty()) Check(query.exec(statement), query.lastError().text().toStdString());
    }
    if (rows > 0) {
      const QDateTime now = QDateTime::currentDateTime();
      const double step = kPollSeconds / 86400.0;
      const double first =
          kordan::OleDate(now.date()) + kordan::OleTime(now.time()) - static_cast<double>(rows - 1) * step;
      Check(query.prepare(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO arhiv (data, \"time\", SMS) "
                "SELECT CAST(t AS INTEGER), t - CAST(t AS INTEGER), ? FROM (SELECT ? + i * ? AS t FROM n)")),
            query.lastError().text().toStdString());
      query.addBindValue(static_cast<qlonglong>(rows - 1));
      query.addBindValue(QString::fromLatin1(kReading));
      query.addBindValue(first);
      query.addBindValue(step);
      Check(query.exec(), query.lastError().text().toStdString());
    }
    query.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct StartUps {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  std::vector<double> residentMiB;
  std::vector<double> peakMiB;
  void Add(const StartUpRun& run) {
    seconds.push_back(run.seconds);
    cpuSeconds.push_back(run.cpuSeconds);
    residentMiB.push_back(static_cast<double>(run.memory.residentKiB) / 1024.0);
    peakMiB.push_back(static_cast<double>(run.memory.peakKiB) / 1024.0);
  }
};

long OtcetRows(const std::string& path) {
  kordan::Connection connection(path);
  QSqlQuery count = connection.Exec(QStringLiteral("SELECT count(*) FROM otcet"));
  return count.next() ? count.value(0).toLongLong() : -1;
}

const char* Verdict(double value, double reference) {
  return value <= reference * kTargetRatio ? "met" : "MISSED";
}

int Run(long rows, int starts) {
  QTemporaryDir work;
  Check(work.isValid(), "no temporary folder");
  const QDir folder(work.path());
  Check(folder.mkpath(QStringLiteral("empty")) && folder.mkpath(QStringLiteral("full")), "mkdir");
  const QString emptyFolder = folder.filePath(QStringLiteral("empty"));
  const QString fullFolder = folder.filePath(QStringLiteral("full"));
  const QString fullDatabase = QDir(fullFolder).filePath(QString::fromLatin1(kordan::kDatabaseFileName));

  MakeDatabase(QDir(emptyFolder).filePath(QString::fromLatin1(kordan::kDatabaseFileName)), 0);
  const auto fillStart = Clock::now();
  MakeDatabase(fullDatabase, rows);
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  std::printf("Journal of %ld rows (one every 30 s up to now) filled in %.1f s, %.0f MiB\n", rows,
              fillSeconds, static_cast<double>(QFileInfo(fullDatabase).size()) / 1048576.0);

  // No modem: the library finds no port, on any machine.
  ::setenv("GSM_SERIAL_PORTS", "", 1);
  // One start each first, unmeasured: it brings the program's libraries and the files into the page cache.
  MeasureStartUp(emptyFolder);
  MeasureStartUp(fullFolder);
  StartUps empty;
  StartUps full;
  for (int i = 0; i < starts; ++i) {
    empty.Add(MeasureStartUp(emptyFolder));
    full.Add(MeasureStartUp(fullFolder));
  }

  // The last month's report, as "Сформировать" builds it.
  const std::string fullPath = fullDatabase.toStdString();
  std::vector<std::string> errors;
  kordan::Period period(fullPath, [&](const QString& e) { errors.push_back(e.toStdString()); });
  const QDate today = QDate::currentDate();
  period.FirstDayPicker()->setDate(today.addMonths(-1).addDays(1));
  period.LastDayPicker()->setDate(today);
  const Memory beforeReport = OwnMemory();
  const auto reportStart = Clock::now();
  period.Button1Click();
  const double reportSeconds = std::chrono::duration<double>(Clock::now() - reportStart).count();
  const Memory afterReport = OwnMemory();
  Check(errors.empty(), "the report failed: " + (errors.empty() ? std::string() : errors.front()));
  const long reportRows = OtcetRows(fullPath);

  // The time a start takes on a shared machine swings with the load on it; the CPU time the start-up spends
  // does not, and is what the targets hold. Medians throughout, and the best start's time beside.
  const double emptyCpu = Median(empty.cpuSeconds);
  const double fullCpu = Median(full.cpuSeconds);
  const double emptyResident = Median(empty.residentMiB);
  const double fullResident = Median(full.residentMiB);
  const double emptyPeak = Median(empty.peakMiB);
  const double fullPeak = Median(full.peakMiB);
  std::printf("Start-up to the first turn of the event loop, %d starts each\n", starts);
  std::printf("  %-16s %10s %10s %8s %14s %10s\n", "", "best s", "median s", "CPU s", "resident MiB",
              "peak MiB");
  const auto line = [](const std::string& name, const StartUps& s) {
    std::printf("  %-16s %10.3f %10.3f %8.3f %14.1f %10.1f\n", name.c_str(),
                *std::min_element(s.seconds.begin(), s.seconds.end()), Median(s.seconds),
                Median(s.cpuSeconds), Median(s.residentMiB), Median(s.peakMiB));
  };
  line("empty journal", empty);
  line(std::to_string(rows) + " rows", full);
  std::printf("  target: within %.0f%% of the empty journal's   CPU %s, resident %s, peak %s\n",
              (kTargetRatio - 1.0) * 100.0, Verdict(fullCpu, emptyCpu), Verdict(fullResident, emptyResident),
              Verdict(fullPeak, emptyPeak));
  std::printf("Report of %s to %s: %ld rows in %.3f s, resident memory %+.1f MiB\n",
              qPrintable(today.addMonths(-1).addDays(1).toString(Qt::ISODate)),
              qPrintable(today.toString(Qt::ISODate)), reportRows, reportSeconds,
              static_cast<double>(afterReport.residentKiB - beforeReport.residentKiB) / 1024.0);

  const bool met = fullCpu <= emptyCpu * kTargetRatio && fullResident <= emptyResident * kTargetRatio &&
                   fullPeak <= emptyPeak * kTargetRatio;
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kStartUpMode) == 0) return StartUp(std::atoi(argv[2]), argv[0]);

  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 7;
  // Headless unless a display is named; the web view's sandbox refuses to run as root.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QApplication app(argc, argv);
  try {
    return Run(std::max(rows, 1L), std::max(starts, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "journal_bench: %s\n", e.what());
    return 2;
  }
}

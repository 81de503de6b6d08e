// The kelvara tool's one-shot commands as a technician runs them: wall time
// of whole processes against virtual controllers, with the library's full
// stop (--full-stop, what ExitTouch costs) as the baseline, and how soon
// Ctrl-C ends a monitor.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#if defined(KELVARA_TOOL) && defined(__unix__)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvara::bench {

namespace {

constexpr double kOneShotTarget = 0.3; // seconds, for list and get

#if defined(KELVARA_TOOL) && defined(__unix__)

// Starts the tool with `args`; its standard output goes to `outFd` (or
// /dev/null when -1), its standard error to /dev/null.
pid_t StartTool(const std::vector<std::string>& args, int outFd)
{
    std::vector<char*> argv;
    std::string program = KELVARA_TOOL;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Wall seconds of one run, or a negative value when it failed.
double TimeRun(const std::vector<std::string>& args)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = StartTool(args, -1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double MedianRun(const std::vector<std::string>& args, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double seconds = TimeRun(args);
        if (seconds < 0)
            return -1;
        times.push_back(seconds);
    }
    return Median(times);
}

// From SIGINT, sent once the first contact line is out, to the exit.
double TimeInterrupt(int controllers)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = StartTool(
        {"monitor", "--simulate=" + std::to_string(controllers), "--seconds", "120"}, out[1]);
    close(out[1]);
    std::string seen;
    char chunk[4096];
    pollfd ready{out[0], POLLIN, 0};
    while (seen.find(" contact ") == std::string::npos && poll(&ready, 1, 10000) > 0) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    const Clock::time_point start = Clock::now();
    kill(pid, SIGINT);
    // Keep reading so that the tool never blocks on a full pipe.
    while (read(out[0], chunk, sizeof chunk) > 0) {
    }
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// -2: not measured.
std::string Seconds(double value)
{
    return value == -2 ? "-" : value < 0 ? "FAILED" : Fixed(value, 3) + " s";
}

// The baseline (the library's full stop, up to 6 s with eight controllers)
// only where asked: a quick run measures it once.
void OneShot(const std::string& command, int controllers, int runs, bool judged, bool withBaseline)
{
    const std::vector<std::string> args = {command, "--simulate=" + std::to_string(controllers)};
    std::vector<std::string> full = args;
    full.push_back("--full-stop");
    const double now = MedianRun(args, runs);
    const double baseline = withBaseline ? MedianRun(full, 1) : -2;
    const std::string area = "tool: kelvara " + command + ", " + std::to_string(controllers) +
                             " controller" + (controllers == 1 ? "" : "s");
    Print({area, "wall time, median of " + std::to_string(runs), Seconds(now), Seconds(baseline),
           now > 0 && baseline > 0 ? Ratio(baseline / now) : "-",
           judged ? "<= " + Fixed(kOneShotTarget, 1) + " s" : "-",
           judged ? Verdict(now >= 0 && now <= kOneShotTarget) : "-"});
}

#endif

} // namespace

void RunToolCommands(const Options& options)
{
#if defined(KELVARA_TOOL) && defined(__unix__)
    const int runs = Amount(options, 5, 1);
    const bool baselines = !options.quick;
    OneShot("list", 0, runs, false, baselines);
    OneShot("list", 1, runs, true, true);
    OneShot("get", 1, runs, true, baselines);
    OneShot("list", 8, runs, true, baselines);
    OneShot("get", 8, runs, true, baselines);
    for (int controllers : {1, 8}) {
        Print({"tool: Ctrl-C on kelvara monitor, " + std::to_string(controllers) + " controllers",
               "signal to exit", Seconds(TimeInterrupt(controllers)), "-", "-", "-", "-"});
    }
#else
    (void)options;
    Print({"tool", "one-shot commands", "not built (no tool, or not on this system)", "-", "-", "-",
           "-"});
#endif
    Finish();
}

} // namespace kelvara::bench

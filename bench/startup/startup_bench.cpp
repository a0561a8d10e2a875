// Whole-process start-up of the interpreter: a hello program run from its
// current compiled book, the same with the image forced (-l), and with a
// compile forced on every run (-c). Each iteration is one fork and exec.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string work_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/ox_startup_XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::ofstream(d + "/hello.ryx") << "vprint(\"Hello, world\")\n";
        return d;
    }();
    return dir;
}

// Runs oxtal with the arguments in the work directory; false on failure.
bool run_oxtal(const std::vector<std::string>& args) {
    std::string program = std::string(OX_BENCH_BIN_DIR) + "/oxtal";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_case(benchmark::State& state, const std::vector<std::string>& switches) {
    if (chdir(work_dir().c_str()) != 0) state.SkipWithError("no work directory");
    setenv("OX_LOG", "ryxlog.txt", 1);
    std::vector<std::string> args = switches;
    args.push_back("hello.ryx");
    if (!run_oxtal({"hello.ryx"})) state.SkipWithError("oxtal failed");  // makes the image current
    for (auto _ : state)
        if (!run_oxtal(args)) state.SkipWithError("oxtal failed");
}

void BM_HelloCurrentImage(benchmark::State& state) { run_case(state, {}); }
void BM_HelloImageOnly(benchmark::State& state) { run_case(state, {"-l"}); }
void BM_HelloForcedCompile(benchmark::State& state) { run_case(state, {"-c"}); }

BENCHMARK(BM_HelloCurrentImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelloImageOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelloForcedCompile)->Unit(benchmark::kMillisecond);

}  // namespace

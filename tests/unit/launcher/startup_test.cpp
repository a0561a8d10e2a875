// Start-up: configuration precedence, the registry environment import, the
// library search path, and the oxtal program's usage text and exit codes.
#include "launcher/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/runtime.h"
#include "platform/settings.h"
#include "support/test_files.h"

namespace {

using oxtest::read_file;
using oxtest::ScratchDir;
using oxtest::write_file;

using Texts = std::map<std::string, std::string>;

// Every variable the start-up reads; EnvironmentGuard saves and restores exactly these, and
// clear() removes them so a row or a child process starts with none of them set.
const char* const kVariables[] = {
    "OX_LOG", "OX_SEARCHPATH", "OX_BINARY_ROOT", "OX_MESSAGE_ROOT", "OX_TRACE", "OX_DEBUG_HOST", "OX_DEBUG",
    "IS_CGI", "IS_SERVICE", "OX_LOGSIZE", "OX_LIBRARY_PATH", "OX_PROFILE", "OX_LANG", "OX_REGISTRY",
};

// Saves the variables the start-up reads and puts them back afterwards.
class EnvironmentGuard {
public:
    // Only variables set now are recorded; a name absent from saved_ is what tells the destructor
    // to unset it.
    EnvironmentGuard() {
        for (const char* name : kVariables) {
            const char* v = std::getenv(name);
            if (v) saved_[name] = v;
        }
    }
    // Undoes whatever a test set or changed: each name goes back to its saved value, or is removed
    // if it was absent when the guard was made.
    ~EnvironmentGuard() {
        for (const char* name : kVariables) {
            auto it = saved_.find(name);
            if (it == saved_.end()) ::unsetenv(name);
            else ::setenv(name, it->second.c_str(), 1);
        }
    }
    // Static and independent of any guard's saved values, so it can run between rows or in a
    // forked child without losing what a guard will restore.
    static void clear() {
        for (const char* name : kVariables) ::unsetenv(name);
    }

private:
    Texts saved_;
};

// One precedence check: the switches, process variables, registry environment key values and home
// key values set up before start, and the text field_of must give for field.
struct PrecedenceRow {
    const char* field;
    std::vector<const char*> switches;
    Texts environment;   // set in the process before start
    Texts envs_key;      // values of the registry environment key
    // A value starting with '#' is stored as a number, any other as a string.
    Texts home;          // values of this process's home key
    std::string expect;
};

// Maps a row's field name to printable text; an unset optional prints as "(none)" and an unknown
// name as "?", which matches no expectation.
std::string field_of(const ox::Configuration& c, const std::string& field) {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("(none)"); };
    if (field == "log") return c.log_file;
    if (field == "search") return text(c.search_path);
    if (field == "binroot") return text(c.binary_root);
    if (field == "msgroot") return text(c.message_root);
    if (field == "trace") return std::to_string(c.trace_level);
    if (field == "host") return c.debug_host;
    if (field == "debug") return std::to_string(c.debug);
    if (field == "cgi") return std::to_string(c.cgi);
    if (field == "logsize") return std::to_string(c.log_size);
    if (field == "libpath") return text(c.library_path);
    if (field == "profile") return std::to_string(c.profile);
    if (field == "lang") return c.language;
    if (field == "memory") return std::to_string(c.memory_cells);
    if (field == "stack") return std::to_string(c.stack_slots);
    return "?";
}

// Joins all fourteen fields as name=value, so two results compare equal only when every one of
// them does.
std::string everything(const ox::Configuration& c) {
    std::string all;
    for (const char* f : {"log", "search", "binroot", "msgroot", "trace", "host", "debug", "cgi", "logsize",
                          "libpath", "profile", "lang", "memory", "stack"})
        all += std::string(f) + "=" + field_of(c, f) + ";";
    return all;
}

TEST(Configuration, SwitchBeatsVariableBeatsSettingBeatsDefault) {
    // Rows for one field go from weakest to strongest source: default, home key setting, process
    // variable, switch. A registry environment key value replaces the process variable during the
    // import, as the trace row with 5 and 3 shows. Some fields ignore the setting: a home
    // OX_DEBUG_HOST or OX_DEBUG leaves the default, and -m -5 and -s 0 fall back to the defaults
    // 32000 and 10000.
    const std::vector<PrecedenceRow> rows = {
        {"trace", {}, {}, {}, {}, "1"},
        {"trace", {}, {}, {}, {{"OX_TRACE", "#4"}}, "4"},  // '#': stored as a number
        {"trace", {}, {{"OX_TRACE", "5"}}, {}, {{"OX_TRACE", "#4"}}, "5"},
        {"trace", {"-T0"}, {{"OX_TRACE", "5"}}, {}, {{"OX_TRACE", "#4"}}, "0"},
        {"trace", {}, {{"OX_TRACE", "5"}}, {{"OX_TRACE", "3"}}, {}, "3"},  // the key's value wins the import
        {"log", {}, {}, {}, {}, "ryxlog.txt"},
        {"log", {}, {}, {}, {{"OX_LOG", "home.txt"}}, "home.txt"},
        {"log", {}, {{"OX_LOG", "env.txt"}}, {}, {{"OX_LOG", "home.txt"}}, "env.txt"},
        {"log", {"-LSTDERR"}, {{"OX_LOG", "env.txt"}}, {}, {}, "STDERR"},
        {"log", {}, {}, {{"OX_LOG", "imported.txt"}}, {}, "imported.txt"},
        {"logsize", {}, {}, {}, {}, "200000"},
        {"logsize", {}, {{"OX_LOGSIZE", "0"}}, {}, {{"OX_LOGSIZE", "#1000"}}, "0"},
        {"logsize", {}, {}, {}, {{"OX_LOGSIZE", "#1000"}}, "1000"},
        {"search", {}, {}, {}, {}, "(none)"},
        {"search", {}, {}, {}, {{"OX_SEARCHPATH", "/h"}}, "/h"},
        {"search", {"-H", "/s"}, {{"OX_SEARCHPATH", "/e"}}, {}, {{"OX_SEARCHPATH", "/h"}}, "/s"},
        {"binroot", {}, {{"OX_BINARY_ROOT", "/e"}}, {}, {{"OX_BINARY_ROOT", "/h"}}, "/e"},
        {"binroot", {"-B/s"}, {}, {}, {{"OX_BINARY_ROOT", "/h"}}, "/s"},
        {"msgroot", {}, {}, {}, {{"OX_MESSAGE_ROOT", "/m"}}, "/m"},
        {"host", {}, {}, {}, {{"OX_DEBUG_HOST", "home"}}, "localhost"},  // no setting fallback
        {"host", {}, {{"OX_DEBUG_HOST", "env:12350"}}, {}, {}, "env:12350"},
        {"host", {"-Dsw"}, {{"OX_DEBUG_HOST", "env"}}, {}, {}, "sw"},
        {"debug", {}, {{"OX_DEBUG", "0"}}, {}, {}, "0"},
        {"debug", {}, {{"OX_DEBUG", "1"}}, {}, {}, "1"},
        {"debug", {}, {}, {}, {{"OX_DEBUG", "1"}}, "0"},
        {"debug", {"-d"}, {}, {}, {}, "1"},
        {"cgi", {}, {{"IS_CGI", "2"}}, {}, {}, "1"},
        {"cgi", {"-C"}, {}, {}, {}, "1"},
        {"profile", {}, {}, {}, {{"OX_PROFILE", "#1"}}, "1"},
        {"profile", {}, {{"OX_PROFILE", "0"}}, {}, {{"OX_PROFILE", "#1"}}, "0"},
        {"libpath", {}, {}, {{"OX_LIBRARY_PATH", "/a;/b"}}, {}, "/a;/b"},
        {"libpath", {}, {}, {}, {{"OX_LIBRARY_PATH", "/h"}}, "/h"},
        {"lang", {}, {}, {}, {{"OX_LANG", "ja"}}, "ja"},
        {"lang", {}, {{"OX_LANG", "en"}}, {}, {{"OX_LANG", "ja"}}, "en"},
        {"memory", {"-m", "-5"}, {}, {}, {}, "32000"},
        {"stack", {"-s", "0"}, {}, {}, {}, "10000"},
        {"stack", {"-s", "64"}, {}, {}, {}, "64"},
    };

    EnvironmentGuard guard;
    ScratchDir dir;
    std::string store_path = dir.file("registry.txt");
    for (const PrecedenceRow& row : rows) {
        // Each row starts with none of the variables set and no store file, so nothing from the
        // previous row can leak into it.
        EnvironmentGuard::clear();
        std::remove(store_path.c_str());
        ::setenv("OX_REGISTRY", store_path.c_str(), 1);
        // The store is opened on the path OX_REGISTRY now names, so values written through it are
        // the ones the import and the configuration find.
        ox::SettingsStore store(store_path);
        for (const auto& [name, value] : row.environment) ::setenv(name.c_str(), value.c_str(), 1);
        for (const auto& [name, value] : row.envs_key)
            ASSERT_TRUE(store.set(ox::kRegistryEnvironmentKey, name, ox::Setting::string(value)));
        for (const auto& [name, value] : row.home) {
            // Example: "#4" becomes the number 4 read from the text after '#'; "home.txt" is
            // stored as a string.
            ox::Setting s = value[0] == '#' ? ox::Setting::of_number(std::stoi(value.substr(1)))
                                            : ox::Setting::string(value);
            ASSERT_TRUE(store.set(ox::home_key_path(), name, s));
        }
        // The import runs before the switches are processed, so key values are already in the
        // environment when process_configuration reads it.
        ox::import_registry_environment();
        std::vector<const char*> argv = {"oxtal"};
        argv.insert(argv.end(), row.switches.begin(), row.switches.end());
        // A program word after the switches completes the command line, so a value-taking switch
        // such as "-H" "/s" receives its value.
        argv.push_back("prog.ryx");
        ox::Configuration c = ox::process_configuration(ox::parse_switches(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(field_of(c, row.field), row.expect) << row.field << " row with expectation " << row.expect;
    }
}

TEST(Configuration, IsServiceChangesNothing) {
    EnvironmentGuard guard;
    EnvironmentGuard::clear();
    ::setenv("OX_REGISTRY", "/nonexistent/registry.txt", 1);
    const char* argv[] = {"oxtal", "p"};
    std::string before = everything(ox::process_configuration(ox::parse_switches(2, argv)));
    ::setenv("IS_SERVICE", "1", 1);
    EXPECT_EQ(everything(ox::process_configuration(ox::parse_switches(2, argv))), before);
}

TEST(LibraryPath, ElementsGoInFrontInOrderAndLongOnesAreSkipped) {
    // library_search_path returns the shared list by reference; it is saved here and put back at
    // the end so later tests see it unchanged.
    std::vector<std::string> saved = ox::library_search_path();
    ox::library_search_path() = {"."};
    // A directory of exactly kLibraryDirMax characters is rejected with one stderr message; one
    // character shorter is accepted.
    std::string too_long(ox::kLibraryDirMax, 'x');
    std::string longest(ox::kLibraryDirMax - 1, 'y');
    // Empty elements, from ";;" and the trailing ";", add nothing; accepted elements go in front
    // of "." in the order they appear.
    std::string list = "/a;;/b;" + too_long + ";" + longest + ";";
    testing::internal::CaptureStderr();
    ox::library_path_insert(list.c_str(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "LibraryPath is too long(\"" + too_long + "\")\n");
    EXPECT_EQ(ox::library_search_path(), (std::vector<std::string>{"/a", "/b", longest, "."}));
    ox::library_search_path() = saved;
}

TEST(ProgramRequest, KeepsOwnedCopiesAndGrowsItsArguments) {
    std::string name = "prog.ryx";
    ox::ProgramRequest* r = ox::request_new(name.c_str());
    // Changing the caller's buffer after request_new leaves program_file untouched, showing the
    // request keeps its own copy.
    name[0] = 'X';
    EXPECT_STREQ(r->program_file, "prog.ryx");
    for (int i = 0; i < 300; ++i) ox::request_add_arg(r, std::to_string(i).c_str());
    EXPECT_EQ(r->arg_count, 300);
    // After 300 single additions the expected capacity is 512 and the last argument is still
    // readable.
    EXPECT_EQ(r->arg_capacity, 512);
    EXPECT_STREQ(r->args[299], "299");
    // Names compare without regard to case: "NAME=3" replaces "Name=1" in its slot at index 0, so
    // two entries remain and the list ends with a null at env[2].
    ox::request_env_put(r, "Name=1");
    ox::request_env_put(r, "OTHER=2");
    ox::request_env_put(r, "NAME=3");
    ASSERT_EQ(r->env_count, 2);
    EXPECT_STREQ(r->env[0], "NAME=3");
    EXPECT_EQ(r->env[2], nullptr);
    ox::request_clear_args(r);
    EXPECT_EQ(r->arg_count, 0);
    ox::request_free(r);
}

// ---- the oxtal program itself -----------------------------------------------------

struct ChildRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs the built oxtal in a forked child with stdout and stderr sent to files in dir, dir as
// working directory, the start-up variables cleared, a registry path with no file behind it and
// the log inside dir. Exit code 99 means chdir failed and 98 that execv failed; the parent waits,
// then reads both files.
ChildRun run_oxtal(const ScratchDir& dir, const std::vector<std::string>& args, const Texts& env = {}) {
    std::string program = std::string(OX_TEST_BIN_DIR) + "/oxtal";
    std::string out_path = dir.file("stdout"), err_path = dir.file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
        EnvironmentGuard::clear();
        ::setenv("OX_REGISTRY", (dir.path() + "/no-registry.txt").c_str(), 1);
        ::setenv("OX_LOG", (dir.path() + "/ryxlog.txt").c_str(), 1);
        // The caller's variables are set after the defaults, so they can replace OX_REGISTRY or
        // OX_LOG.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        // argv[0] is the program's full path, which is what the usage text prints.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(98);
    }
    ChildRun r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, so it cannot pass for
    // a normal exit code.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The usage text oxtal must print to stderr, with the given program path in its first line.
std::string usage_for(const std::string& program) {
    return "Usage: " + program +
           " [switches] programfile [arguments]\n"
           "  -c              generate bytecode compulsory, before running program\n"
           "  -C              run program as CGI\n"
           "  -d              run program under debugger\n"
           "  -Dhost[:port]   specify debugger host name and port number\n"
           "  -ffunction      execute function directly\n"
           "  -h              print this help message and exit\n"
           "  -Hdirectory     add directory to programfile search path\n"
           "  -l              without generating bytecode, execute existing one\n"
           "  -Lfile          set log file name (stderr can be specified)\n"
           "  -msize          set size of whole memory area that VM uses (default: 32000)\n"
           "  -P              enable profiling\n"
           "  -q              only generate bytecode\n"
           "  -ssize          set size of stack area that VM uses (default: 10000)\n"
           "  -Tlevel         set log trace level (min: 0, max: 6)\n";
}

TEST(OxtalProgram, UsageTextAndExitCodes) {
    ScratchDir dir;
    const std::string usage = usage_for(std::string(OX_TEST_BIN_DIR) + "/oxtal");
    struct Case {
        std::vector<std::string> args;
        Texts env;
        int exit_code;
        std::string err;
    };
    // An OX_LIBRARY_PATH element this long is reported on stderr before the usage, and -h still
    // exits 0.
    std::string long_dir(600, 'L');
    // A missing or incomplete program word gives the usage and exit 1; in "-x -l a" the unknown -x
    // ends the switches, so "-l" is taken as the program file and fails to load.
    const std::vector<Case> cases = {
        {{"-h"}, {}, 0, usage},
        {{"-d", "-h", "prog.ryx"}, {}, 0, usage},
        {{}, {}, 1, usage},
        {{"-T"}, {}, 1, usage},
        {{"-dq"}, {}, 1, usage},
        {{"no_such_program.ryx"}, {}, 1, "Load failed: no_such_program.ryx\n"},
        {{"-x", "-l", "a"}, {}, 1, "Load failed: -l\n"},
        {{"-h"}, {{"OX_LIBRARY_PATH", "/a;" + long_dir + ";/b"}}, 0,
         "LibraryPath is too long(\"" + long_dir + "\")\n" + usage},
    };
    for (const Case& c : cases) {
        ChildRun r = run_oxtal(dir, c.args, c.env);
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        EXPECT_EQ(r.exit_code, c.exit_code) << "oxtal " << words;
        EXPECT_EQ(r.err, c.err) << "oxtal " << words;
        // No case may write anything to stdout.
        EXPECT_EQ(r.out, "") << "oxtal " << words;
    }
}

TEST(OxtalProgram, ConfiguresTheLogBeforeLoading) {
    ScratchDir dir;
    std::string log = dir.file("ryxlog.txt");
    write_file(log, "a log of an earlier run\n");
    // With OX_LOGSIZE 1000 the log is size-limited, and an existing log file is emptied when it
    // opens.
    ChildRun limited = run_oxtal(dir, {"missing.ryx"}, {{"OX_LOGSIZE", "1000"}});
    EXPECT_EQ(limited.exit_code, 1);
    EXPECT_EQ(read_file(log), "");  // a size-limited log starts empty

    write_file(log, "kept\n");
    // With OX_LOGSIZE 0 the log is unlimited and the earlier text stays.
    run_oxtal(dir, {"missing.ryx"}, {{"OX_LOGSIZE", "0"}});
    EXPECT_EQ(read_file(log), "kept\n");  // unlimited: appended to
}

TEST(OxtalProgram, RegistryEnvironmentKeyOverridesTheProcessEnvironment) {
    ScratchDir dir;
    std::string store = dir.file("registry.txt");
    // The key holds 520 'R' characters and the process variable 530 'E' characters; both are long
    // enough to be reported, so the first message shows which value was used.
    ASSERT_TRUE(ox::SettingsStore(store).set(ox::kRegistryEnvironmentKey, "OX_LIBRARY_PATH",
                                             ox::Setting::string(std::string(520, 'R'))));
    ChildRun r = run_oxtal(dir, {"-h"}, {{"OX_REGISTRY", store}, {"OX_LIBRARY_PATH", std::string(530, 'E')}});
    EXPECT_EQ(r.exit_code, 0);
    // rfind from position 0 matches only at the start, so this checks that stderr begins with the
    // message about the key's value.
    EXPECT_EQ(r.err.rfind("LibraryPath is too long(\"" + std::string(520, 'R') + "\")\n", 0), 0u) << r.err;
}

}  // namespace

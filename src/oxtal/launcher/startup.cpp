// startup.cpp - from the command line to the program's run.
#include "launcher/startup.h"

#include <unistd.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/log.h"
#include "launcher/options.h"
#include "launcher/stream.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace ox {

// Filled in by the install functions main calls before launch. Each hook is checked for null, so
// an unset hook skips its step, and an unset run_request makes the run return -1.
StartupHooks run_driver;

namespace {

constexpr const char* kUsage =
    "Usage: %s [switches] programfile [arguments]\n"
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

// An unset variable gives none, while a variable set to empty gives an empty string, which
// resolve_configuration treats as a value.
std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_settings(const char* name) { return home_setting_text(name); }

// The interpreter's own directory: its program file's path up to the last
// '\' or, failing that, the last '/'; the current directory when the path
// is unknown.
std::string own_directory() {
    // A separator at index 0 keeps it, so "/oxtal" gives "/" rather than ""; "/usr/bin/oxtal"
    // gives "/usr/bin".
    std::string exe = executable_path();
    size_t cut = exe.rfind('\\');
    if (cut == std::string::npos) cut = exe.rfind('/');
    if (cut != std::string::npos) return exe.substr(0, cut == 0 ? 1 : cut);
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

// A missing optional clears its field. log_configure also makes c current and opens the
// destination; a trace level below 0 or a log size below 1 leaves the stored value, and a size
// below 1 opens an unlimited file stream.
void store_configuration(RuntimeContext* c, const Configuration& config) {
    replace_text(&c->language, config.language.c_str());
    replace_text(&c->search_path, config.search_path ? config.search_path->c_str() : nullptr);
    replace_text(&c->binary_root, config.binary_root ? config.binary_root->c_str() : nullptr);
    replace_text(&c->message_root, config.message_root ? config.message_root->c_str() : nullptr);
    log_configure(c, config.log_file.c_str(), config.trace_level, config.log_size);
}

// Steps from the recovery point on. The debugger may jump back to the
// recovery point to load and run the program afresh, so nothing with a
// destructor lives in this frame.
int load_and_run(RuntimeContext* c, ProgramRequest* request, bool compile_only, bool profile) {
    // The first pass gets 0 and registers the point; a later jump back returns nonzero and skips
    // straight to loading again.
    if (setjmp(c->recovery) == 0) {
        c->recovery_set = true;
        if (run_driver.keep_recovery_point) run_driver.keep_recovery_point(c);
    }
    // A profiled request is measured from OnServiceStart on, so the flag must
    // be known while the program is loaded.
    if (profile) c->flags |= kFlagProfile;
    Book* book = nullptr;
    if (run_driver.load_program) book = run_driver.load_program(c, request->program_file, true, compile_only);
    if (!book) {
        std::fprintf(stderr, "Load failed: %s\n", request->program_file ? request->program_file : "none");
        return 1;
    }
    // A compile-only run ends after a successful load with status 0, and the book is not attached
    // to the request.
    if (compile_only) return 0;
    request->book = book;
    return run_driver.run_request ? run_driver.run_request(c, request) : -1;
}

}  // namespace

Configuration process_configuration(const ParsedOptions& options) {
    return resolve_configuration(options, process_environment, home_settings);
}

void write_usage(const char* program) {
    std::fprintf(stderr, kUsage, program);
    std::fflush(stderr);
}

// Empty names and names containing '=' are skipped. Existing variables are overwritten, and this
// runs before process_configuration so the imported values outrank the home settings.
void import_registry_environment() {
    for (const NamedSetting& entry : process_settings().values(kRegistryEnvironmentKey)) {
        const std::string& name = entry.first;
        if (name.empty() || name.find('=') != std::string::npos) continue;
        ::setenv(name.c_str(), entry.second.as_text().c_str(), 1);
    }
}

int launch(int argc, char** argv) {
    // The socket layer of this system needs no start-up.
    import_registry_environment();

    // A missing argv[0] falls back to "oxtal" for the usage text and the program path.
    const char* self = (argc > 0 && argv[0]) ? argv[0] : "oxtal";
    set_program_path(self);
    ParsedOptions options = parse_switches(argc, argv);
    Configuration config = process_configuration(options);
    // The library path goes to the front, before "."; the interpreter's directory is appended
    // later.
    if (config.library_path) library_path_insert(config.library_path->c_str(), 0);

    if (options.help) {
        write_usage(self);
        return 0;
    }
    // Without a program file the usage goes to standard error and the exit status is 1, whereas -h
    // exits with 0.
    if (options.program_index < 0) {
        write_usage(self);
        return 1;
    }

    // A failure here returns -1 before any context exists.
    if (run_driver.prepare_memory && run_driver.prepare_memory(config.memory_cells) != 0) return -1;
    library_search_path().push_back(own_directory());
    if (run_driver.load_default_library) run_driver.load_default_library();

    RuntimeContext* c = runtime_context_new();
    if (run_driver.create_machine && run_driver.create_machine(c, config.stack_slots) != 0) return -1;

    store_configuration(c, config);

    if (options.image_only) c->flags |= kFlagImageOnly;
    if (options.compile) c->flags |= kFlagCompile;
    if (config.debug) c->flags |= kFlagDebug;
    replace_text(&c->debugger_host, config.debug_host.c_str());
    if (config.debug && run_driver.open_debugger) run_driver.open_debugger(c);
    c->std_in = std_in();
    c->std_out = std_out();

    // In CGI mode the remaining words and -f are not used; the CGI hook fills the request instead.
    ProgramRequest* request = request_new(argv[options.program_index]);
    if (config.cgi) {
        if (run_driver.decode_cgi_request) run_driver.decode_cgi_request(c, request);
    } else {
        for (int i = options.program_index + 1; i < argc; ++i) request_add_arg(request, argv[i]);
        if (options.function) request_set_function(request, options.function->c_str());
    }
    return load_and_run(c, request, options.compile_only, config.profile);
}

}  // namespace ox

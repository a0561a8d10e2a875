// fncproc.cpp - the default library's environment and process functions:
// clocks, option scanning, sleeping, commands, environment variables.
#include "stocklib/fncproc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "stocklib/fncproc_spawn.h"
#include "stocklib/fncstdp.h"

// The settings reader is the interpreter's export; bound by name at load, and
// a host without it simply has no settings to look in.
#pragma weak ulvwrgst_get

namespace ox::stock {

namespace {

// Settings values read by getenv fit this buffer (terminator included);
// longer ones are not found rather than cut.
constexpr int kSettingValueMax = 1024;
// A line typed for getopt: at most this many bytes, the rest stays unread.
constexpr int kPromptLineMax = 1023;

// A variable name the process environment can hold.
bool valid_env_name(const char* name) { return *name && !std::strchr(name, '='); }

Stream* stream(Call& c, int which) { return c.lib->get_stream ? c.lib->get_stream(c.lib, which) : nullptr; }

// Output of the interpreter that is still buffered goes out before a command
// writes to the same standard output.
void flush_standard_output(Call& c) {
    for (int which : {1, 2})
        if (Stream* s = stream(c, which); s && s->flush) s->flush(s);
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment

void fn_getenv(Call& c) {
    const char* name;
    if (arg_text(c, 0, &name)) return result_text(c, "", kStInvalidArgument);
    if (!valid_env_name(name)) return result_text(c, "", kStEnvError);
    if (const char* v = c.lib->env_get ? c.lib->env_get(c.lib, name) : nullptr) return result_text(c, v);
    if (const char* v = std::getenv(name)) return result_text(c, v);
    if (&ulvwrgst_get) {
        char buf[kSettingValueMax] = {};
        if (ulvwrgst_get(nullptr, name, buf, sizeof buf) == 0) {
            buf[sizeof buf - 1] = '\0';
            return result_text(c, static_cast<const char*>(buf));
        }
    }
    result_text(c, "", kStEnvError);
}

void fn_setenv(Call& c) {
    const char* name;
    const char* value = "";
    if (arg_text(c, 0, &name)) return result_int(c, 0, kStInvalidArgument);
    if (has_arg(c, 1)) arg_text(c, 1, &value);
    // An empty name or one holding "=" would set a different variable.
    if (!valid_env_name(name)) return result_int(c, 0, kStInvalidArgument);
    if (c.lib->env_get && c.lib->env_get(c.lib, name) && c.lib->env_put) {
        std::string assignment = std::string(name) + "=" + value;
        c.lib->env_put(c.lib, assignment.c_str());
    }
    if (::setenv(name, value, 1) != 0) return result_none(c, kStOk);
    result_int(c, 1);
}

// ---------------------------------------------------------------------------
// Commands

void fn_system(Call& c) {
    const char* text;
    if (arg_text(c, 0, &text)) return result_int(c, -1, kStInvalidArgument);
    CommandLine line;
    if (int err = parse_command_line(text, &line)) return result_int(c, -err, kStCommandError);
    std::vector<std::string> env_first;
    if (c.lib->env_list)
        if (const char* const* list = c.lib->env_list(c.lib))
            for (const char* const* e = list; *e; ++e) env_first.emplace_back(*e);
    flush_standard_output(c);
    int code = run_command_line(line, env_first);
    if (code < 0) return result_int(c, code, kStCommandError);
    result_int(c, code);
}

// ---------------------------------------------------------------------------
// Waiting

void fn_sleep(Call& c) {
    int seconds;
    if (arg_int(c, 0, &seconds)) return result_int(c, 0, kStInvalidArgument);
    sleep_ms(static_cast<int64_t>(seconds) * 1000);
    result_int(c, 1);
}

void fn_msleep(Call& c) {
    int ms;
    if (arg_int(c, 0, &ms)) return result_int(c, 0, kStInvalidArgument);
    sleep_ms(ms);
    result_int(c, 1);
}

// ---------------------------------------------------------------------------
// Program parameters

void fn_getopt(Call& c) {
    auto* state = static_cast<GetoptState*>(state_find(c.state, "!getopt"));
    if (!state) return result_text(c, "", kStInvalidArgument);
    int count = 0;
    const char* const* args = c.lib->get_program_args ? c.lib->get_program_args(c.lib, &count) : nullptr;
    int index = state->index;
    if (index < INT_MAX) ++state->index;  // the scanner moves on also when reading fails
    if (args && index >= 0 && index < count) return result_text(c, args[index] ? args[index] : "");

    std::string prompt;
    if (const char* given; has_arg(c, 0) && arg_text(c, 0, &given) == 0) {
        prompt = given;
    } else {
        prompt = "ARG[" + std::to_string(index) + "]=";
    }
    Stream* out = stream(c, 1);
    if (!out || !out->puts || out->puts(out, prompt.c_str()) < 0 || (out->flush && out->flush(out) != 0))
        return result_text(c, "", kStWriteError);

    const char* echo = nullptr;
    bool quiet = has_arg(c, 1) && arg_text(c, 1, &echo) == 0 && std::strcmp(echo, "noecho") == 0;
    Stream* in = stream(c, 0);
    char line[kPromptLineMax + 1];
    char* got = nullptr;
    {
        std::optional<EchoOff> silence;
        if (quiet) silence.emplace();
        for (int tries = 0; in && in->gets && tries < 100; ++tries) {
            errno = 0;
            got = in->gets(in, line, sizeof line);
            if (got || errno != EINTR) break;
        }
    }
    if (!got) return result_text(c, "", kStReadError);
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    result_text(c, static_cast<const char*>(line));
}

// ---------------------------------------------------------------------------
// Clocks

void fn_systemtime(Call& c) {
    Value* vars[3];
    for (int i = 0; i < 3; ++i)
        if (arg_value(c, i, &vars[i])) return result_int(c, 0, kStInvalidArgument);
    auto* start = static_cast<SystemTimeState*>(state_find(c.state, "!systemtime"));
    if (!start) return result_int(c, 0, kStInvalidArgument);
    uint64_t user, kernel;
    process_times(&user, &kernel);
    uint64_t ticks = tick_count_ms();
    auto since = [](uint64_t now, uint64_t then) { return now >= then ? static_cast<double>(now - then) : 0.0; };
    const ValueOps* ops = c.ops();
    ops->set_double(vars[0], since(kernel, start->kernel) / 1e7);
    ops->set_double(vars[1], since(user, start->user) / 1e7);
    ops->set_double(vars[2], since(ticks, start->ticks) / 1000.0);
    result_int(c, 1);
}

}  // namespace ox::stock

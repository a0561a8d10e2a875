// cgi.cpp - the reserved RYX* parameters of a CGI request and the start-up
// step that decodes the request into the runtime context.
#include "launcher/cgi.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "debugger/debugger.h"
#include "launcher/log.h"
#include "launcher/options.h"
#include "launcher/startup.h"
#include "objmem/alloc.h"

namespace ox {

namespace {

constexpr const char* kComponent = "VMWRAP";

// Value text encoding control bytes.
constexpr char kOpen = 0x03;
constexpr char kClose = 0x04;
constexpr char kScalar = 0x06;

enum class Reserved {
    None,
    ArgNum,
    Arg,
    Ref,
    File,
    Func,
    LogLevel,
    Debug,
    DebugHost,
    DebugPort,
};

enum ParamKind : int32_t { kKindFile = 1, kKindFunc = 2, kKindArg = 3, kKindRef = 4, kKindOrdinary = 5 };

// Names are compared without regard to case, in the documented order: the
// argument names are recognised by their first six characters.
Reserved classify(const char* name) {
    if (strcasecmp(name, "RYXARGNUM") == 0) return Reserved::ArgNum;
    if (strncasecmp(name, "RYXARG", 6) == 0) return Reserved::Arg;
    if (strncasecmp(name, "RYXREF", 6) == 0) return Reserved::Ref;
    if (strcasecmp(name, "RYXFILE") == 0) return Reserved::File;
    if (strcasecmp(name, "RYXFUNC") == 0) return Reserved::Func;
    if (strcasecmp(name, "RYXLOGLEVEL") == 0) return Reserved::LogLevel;
    if (strcasecmp(name, "RYXDEBUG") == 0) return Reserved::Debug;
    if (strcasecmp(name, "RYXDEBUGHOST") == 0) return Reserved::DebugHost;
    if (strcasecmp(name, "RYXDEBUGPORT") == 0) return Reserved::DebugPort;
    return Reserved::None;
}

std::string lower_case(const char* s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The program's arguments as the request builds them: each in the value
// text encoding, a second value turning a scalar into an array.
class ArgumentTable {
public:
    void add(int n, const char* text) {
        if (static_cast<size_t>(n) >= slots_.size()) slots_.resize(static_cast<size_t>(n) + 1);
        Slot& s = slots_[static_cast<size_t>(n)];
        if (s.values == 0) {
            // an encoded container passes through unchanged
            if (text[0] != kOpen) s.text.push_back(kScalar);
            s.text += text;
        } else {
            if (s.values == 1) s.text.insert(s.text.begin(), kOpen);
            else s.text.pop_back();  // the closing byte, put back below
            append_element(s.text, text);
            s.text.push_back(kClose);
        }
        ++s.values;
    }

    void store(ProgramRequest* request) const {
        request_clear_args(request);
        for (const Slot& s : slots_) request_add_arg(request, s.text.c_str());
    }

private:
    struct Slot {
        std::string text;
        int values = 0;
    };

    static void append_element(std::string& out, const char* text) {
        if (text[0] != kOpen) out.push_back(kScalar);
        out += text;
    }

    std::vector<Slot> slots_;
};

// Ordinary parameters by lower-case name, built on the first reference so a
// request full of references costs one pass, not one per reference.
class OrdinaryIndex {
public:
    explicit OrdinaryIndex(ParamRecord* list) : list_(list) {}

    const std::vector<ParamRecord*>* find(const char* name) {
        if (!built_) build();
        auto it = index_.find(lower_case(name));
        return it == index_.end() ? nullptr : &it->second;
    }

private:
    void build() {
        built_ = true;
        for (ParamRecord* p = list_ ? list_->next : nullptr; p; p = p->next)
            if (classify(p->name) == Reserved::None) index_[lower_case(p->name)].push_back(p);
    }

    ParamRecord* list_;
    bool built_ = false;
    std::unordered_map<std::string, std::vector<ParamRecord*>> index_;
};

// The number after "RYXARG" / "RYXREF"; -1 when out of range.
int argument_number(const char* name) {
    int n = parse_number(name + 6);
    if (n >= 0 && n < kCgiMaxArgs) return n;
    if (trace_level() >= 2) log_write(kComponent, "CGI argument number out of range (%.40s) ignored.", name);
    return -1;
}

void reopen_log(RuntimeContext* c, const char* value) {
    int level = value ? parse_number(value) : 0;
    if (level >= 1) log_configure(c, nullptr, level, 0);
}

// The host part of "host[:port]", without the port.
std::string_view host_part(std::string_view host_text) { return host_text.substr(0, host_text.find(':')); }

// A request may only name the debugger host the installation configured
// (-D, OX_DEBUG_HOST, "localhost" by default). The debugger evaluates any
// expression its front-end sends, so letting any web client point the link
// at a host of its own would hand that client the server.
void choose_debugger_host(RuntimeContext* c, const char* requested) {
    std::string_view configured = host_part(c->debugger_host ? c->debugger_host : "localhost");
    std::string_view wanted = host_part(requested);
    if (wanted.size() == configured.size() &&
        strncasecmp(wanted.data(), configured.data(), wanted.size()) == 0) {
        replace_text(&c->debugger_host, requested);
        return;
    }
    if (trace_level() >= 2)
        log_write(kComponent, "CGI debugger host (%.80s) ignored: not the configured debugger host.", requested);
}

void switch_debugger(RuntimeContext* c, bool on) {
    if (on) {
        c->flags |= kFlagDebug;
        if (c->vm) debug_set(c->vm, true);
        if (run_driver.open_debugger) run_driver.open_debugger(c);
    } else {
        c->flags &= ~uint32_t(kFlagDebug);
        if (c->vm) debug_set(c->vm, false);
    }
}

}  // namespace

bool cgi_program_name_allowed(const char* name) {
    if (!name || !*name || name[0] == '.') return false;
    return std::strpbrk(name, "/\\:") == nullptr;
}

void cgi_apply_parameters(RuntimeContext* c, ProgramRequest* request, ParamRecord* list) {
    if (!c || !request || !list) return;
    ArgumentTable args;
    OrdinaryIndex ordinary(list);
    bool debug_given = false, debug_on = false, refused = false;

    for (ParamRecord* p = list->next; p; p = p->next) {
        const char* value = p->value;
        switch (classify(p->name)) {
        case Reserved::Arg: {
            p->kind = kKindArg;
            int n = argument_number(p->name);
            if (n >= 0 && value) args.add(n, value);
            break;
        }
        case Reserved::Ref: {
            p->kind = kKindRef;
            int n = argument_number(p->name);
            if (n < 0 || !value) break;
            if (const auto* targets = ordinary.find(value)) {
                for (ParamRecord* target : *targets) {
                    target->kind = 7 + 16 * n;
                    if (target->value) args.add(n, target->value);
                }
            }
            break;
        }
        case Reserved::File:
            p->kind = kKindFile;
            if (!value) break;
            if (cgi_program_name_allowed(value)) {
                replace_text(&request->program_file, value);
            } else {
                // A request may choose among the programs on the search
                // path, never name a file elsewhere on the machine.
                cgi_error_page(c->std_out, kCgiProtocolError, "Invalid program file name : %s", value);
                refused = true;
            }
            break;
        case Reserved::Func:
            p->kind = kKindFunc;
            if (value) request_set_function(request, value);
            break;
        case Reserved::LogLevel:
            reopen_log(c, value);
            break;
        case Reserved::Debug:
            debug_given = true;
            debug_on = value && (parse_number(value) & 1) != 0;
            break;
        case Reserved::DebugHost:
            if (value) choose_debugger_host(c, value);
            break;
        case Reserved::DebugPort:
            if (value) c->debugger_port = parse_number(value);
            break;
        case Reserved::ArgNum:
        case Reserved::None:
            // a parameter an earlier reference took keeps its mark
            if ((p->kind & 0xF) != 7) p->kind = kKindOrdinary;
            break;
        }
    }
    args.store(request);
    if (refused) replace_text(&request->program_file, nullptr);
    if (debug_given) switch_debugger(c, debug_on);
}

int cgi_decode_request(RuntimeContext* c, ProgramRequest* request) {
    if (!c || !request) return -1;
    char* text = cgi_read_request(std::getenv("REQUEST_METHOD"), std::getenv("CONTENT_LENGTH"),
                                  std::getenv("QUERY_STRING"), c->std_in, c->std_out);
    cgi_free_list(c->query_params);
    c->query_params = nullptr;
    if (text) {
        ParamRecord* list = cgi_new_list(cgi_parse_query(text, nullptr));
        cgi_parse_query(text, list);
        xfree(text);
        cgi_apply_parameters(c, request, list);
        c->query_params = list;
    } else {
        request_clear_args(request);
    }

    cgi_free_list(c->cookies);
    c->cookies = nullptr;
    if (const char* cookie_text = std::getenv("HTTP_COOKIE")) {
        ParamRecord* list = cgi_new_list(cgi_parse_cookies(cookie_text, nullptr));
        cgi_parse_cookies(cookie_text, list);
        c->cookies = list;
    }
    return 0;
}

void install_cgi() { run_driver.decode_cgi_request = cgi_decode_request; }

}  // namespace ox

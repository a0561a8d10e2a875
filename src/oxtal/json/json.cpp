// json.cpp - the JSON primitive library "JSONLIB": json_to_value reads JSON
// text into arrays and hashes, json_from_value writes a value as indented
// JSON text. Failures are reported through set_status and a non-zero
// return only; the library writes no log lines and keeps no state.
#include <cstring>
#include <string>

#include "json_convert.h"
#include "json_parse.h"
#include "oxtal_prim.h"

namespace {

// Status codes given to set_status.
enum JsonStatus : int {
    // 1 to 3 are the reader's own (oxjson::ParseStatus)
    NoArgument = 4,    // no argument, or one without a text form
    BuildFailed = 5,   // making the value or writing the text failed
};

int fail(LibContext* c, int code) {
    c->set_status(c, code);
    return 1;
}

int json_to_value(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    const ValueOps* ops = c->valueOps;
    *result = nullptr;
    char* text = argc >= 1 ? ops->to_new_string(c->get_arg(c, 0)) : nullptr;
    if (!text) return fail(c, NoArgument);
    oxjson::Document doc;
    oxjson::ParseStatus status = oxjson::parse(text, std::strlen(text), doc);
    ops->free_text(text);
    if (status != oxjson::ParseOk) return fail(c, status);
    Value* v = ops->new_value();
    *result = v;
    // What could be built is still handed back with the failure.
    if (!oxjson::build_value(ops, doc, v)) return fail(c, BuildFailed);
    return 0;
}

int json_from_value(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    const ValueOps* ops = c->valueOps;
    Value* v = ops->new_value();
    *result = v;
    if (argc < 1) return fail(c, NoArgument);
    std::string text;
    if (!oxjson::write_value(ops, c->get_arg(c, 0), text)) return fail(c, BuildFailed);
    if (ops->set_string(v, text.c_str()) != 0) return fail(c, BuildFailed);
    return 0;
}

int on_event(LibContext*, int) { return 0; }

const PrimEntry kPrimitives[] = {
    {"json_to_value", OX_KIND_FUNCTION, 0, json_to_value, 0},
    {"json_from_value", OX_KIND_FUNCTION, 0, json_from_value, 0},
    {nullptr, 0, 0, nullptr, 0},
};

PrimLibrary kLibrary = {
    "JSONLIB", 1, OX_PRIM_INTERFACE_VERSION, 2, 0, kPrimitives,
    on_event, on_event, nullptr, nullptr, nullptr, 0,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &kLibrary; }

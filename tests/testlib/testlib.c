/*
 * testlib.c - a primitive library written against the C interface only, used
 * by the primitive manager tests. Each row hands one library service back to
 * the test as a value it can check. Built twice: testlib.olb, and (with
 * TESTLIB_INTERFACE_VERSION=2) testlib_v2.olb, which the manager must refuse.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oxtal_prim.h"

#ifndef TESTLIB_INTERFACE_VERSION
#define TESTLIB_INTERFACE_VERSION OX_PRIM_INTERFACE_VERSION
#endif

static const ValueOps* ops(LibContext* c) { return c->valueOps; }

static Value* new_text(LibContext* c, const char* text) {
    Value* v = ops(c)->new_value();
    ops(c)->set_string(v, text);
    return v;
}

static Value* new_number(LibContext* c, int n) {
    Value* v = ops(c)->new_value();
    ops(c)->set_int(v, n);
    return v;
}

/* The text of argument i in buf ("" when missing). */
static const char* arg_text(LibContext* c, int i, char* buf, size_t size) {
    char* text = ops(c)->to_new_string(c->get_arg(c, i));
    snprintf(buf, size, "%s", text ? text : "");
    ops(c)->free_text(text);
    return buf;
}

/* "name:kinds:argc" of the row the handler was given. */
static int describe(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s:%u:%d", row->name ? row->name : "(null)", (unsigned)kinds, argc);
    *result = new_text(c, buf);
    return 0;
}

/* The variable services: argument 0 names the variable. */
static int variable(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result) {
    char name[64];
    (void)kinds;
    (void)argc;
    arg_text(c, 0, name, sizeof name);
    switch (row->data) {
    case 0: *result = c->get_caller_param(c, name); break;
    case 1: *result = c->get_local(c, name); break;
    case 2: *result = c->get_global(c, name); break;
    case 3: *result = c->get_var(c, name); break;
    case 4: *result = new_number(c, c->new_local(c, name)); break;
    case 5: *result = new_number(c, c->new_global(c, name)); break;
    default: *result = NULL; break;
    }
    return 0;
}

/* The other services, one per row datum; each answers with a value. */
static int service(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result) {
    char buf[256];
    (void)kinds;
    switch (row->data) {
    case 0: /* in_function */
        *result = new_number(c, c->in_function(c));
        return 0;
    case 1: { /* which streams exist: bit i for stream i, 0..5 */
        int bits = 0, i;
        for (i = 0; i <= 5; ++i)
            if (c->get_stream(c, i)) bits |= 1 << i;
        *result = new_number(c, bits);
        return 0;
    }
    case 2: /* log at the level of argument 0 */
        c->log(c, ops(c)->to_int(c->get_arg(c, 0)), "TestLib", "test line %d", 42);
        *result = NULL;
        return 0;
    case 3: /* set_status(argument 0); the status of the call is 3 */
        c->set_status(c, ops(c)->to_int(c->get_arg(c, 0)));
        *result = new_number(c, 1);
        return 3;
    case 4: { /* the program arguments joined by "," */
        int n = 0, i;
        const char* const* args = c->get_program_args(c, &n);
        buf[0] = '\0';
        for (i = 0; i < n; ++i) {
            if (i) strncat(buf, ",", sizeof buf - strlen(buf) - 1);
            strncat(buf, args[i], sizeof buf - strlen(buf) - 1);
        }
        *result = new_text(c, buf);
        return 0;
    }
    case 5: { /* environment table round trip */
        const char* const* list;
        int entries = 0;
        int bad = c->env_put(c, "NOEQUALSIGN");
        c->env_set(c, "TlKey", "one");
        c->env_put(c, "TLKEY=two");
        list = c->env_list(c);
        while (list && list[entries]) ++entries;
        snprintf(buf, sizeof buf, "%s|%d|%d", c->env_get(c, "tlkey") ? c->env_get(c, "tlkey") : "(none)", bad,
                 entries);
        *result = new_text(c, buf);
        return 0;
    }
    case 6: /* a system variable of the book's libraries */
        *result = c->get_sysvar(c, arg_text(c, 0, buf, sizeof buf));
        return 0;
    case 7: /* get_arg at and beyond argc */
        *result = new_number(c, (c->get_arg(c, argc) == NULL) + 10 * (c->get_arg(c, -1) == NULL));
        return 0;
    case 8: { /* libData set by the creation event */
        const char* data = (const char*)c->libData;
        *result = new_text(c, data ? data : "(none)");
        return 0;
    }
    case 9: { /* source path of the current book */
        const char* path = c->source_path(c);
        *result = new_text(c, path ? path : "(none)");
        return 0;
    }
    case 10: { /* the value tables: a hash made and read back */
        const char* keys[2] = {"alpha", "beta"};
        const char* seen[2] = {NULL, NULL};
        Value* h = ops(c)->new_value();
        ops(c)->make_hash(h, keys, 2);
        ops(c)->set_int(ops(c)->hash_get(h, "BETA"), 5);
        ops(c)->hash_keys(h, seen);
        snprintf(buf, sizeof buf, "%d %s %s %d %d", ops(c)->array_size(h), seen[0] ? seen[0] : "-",
                 seen[1] ? seen[1] : "-", ops(c)->to_int(ops(c)->array_get(h, 1)),
                 ops(c)->hash_keys(new_number(c, 1), NULL));
        *result = new_text(c, buf);
        return 0;
    }
    default:
        *result = NULL;
        return 0;
    }
}

static char created[] = "created";

static int on_event(LibContext* c, int event) {
    if (event == OX_EVENT_CONTEXT_CREATED && !c->libData) c->libData = created;
    return 0;
}

static int on_event2(LibContext* c, int event) {
    (void)c;
    (void)event;
    return 0;
}

static const PrimEntry rows[] = {
    {"describe", OX_KIND_FUNCTION, 0, describe, 0},
    {NULL, OX_KIND_STATEMENT | OX_KIND_RAW_LINE, 0, describe, 0},
    {"param", OX_KIND_FUNCTION, 0, variable, 0},
    {"local", OX_KIND_FUNCTION, 0, variable, 1},
    {"global", OX_KIND_FUNCTION, 0, variable, 2},
    {"var", OX_KIND_FUNCTION, 0, variable, 3},
    {"newlocal", OX_KIND_FUNCTION, 0, variable, 4},
    {"newglobal", OX_KIND_FUNCTION, 0, variable, 5},
    {"infunction", OX_KIND_FUNCTION, 0, service, 0},
    {"streams", OX_KIND_FUNCTION, 0, service, 1},
    {"logit", OX_KIND_FUNCTION, 0, service, 2},
    {"status", OX_KIND_FUNCTION, 0, service, 3},
    {"progargs", OX_KIND_FUNCTION, 0, service, 4},
    {"envtrip", OX_KIND_FUNCTION, 0, service, 5},
    {"sysvar", OX_KIND_FUNCTION, 0, service, 6},
    {"argbounds", OX_KIND_FUNCTION, 0, service, 7},
    {"libdata", OX_KIND_FUNCTION, 0, service, 8},
    {"source", OX_KIND_FUNCTION, 0, service, 9},
    {"hashes", OX_KIND_FUNCTION, 0, service, 10},
    {"dup", OX_KIND_FUNCTION, 0, describe, 0},
    {"TESTVAR", OX_KIND_SYS_GET, 0, describe, 0},
    {"dup", OX_KIND_FUNCTION, 0, describe, 0}, /* a repeated name: this later row wins */
    {NULL, 0, 0, NULL, 0},
    {"afterend", OX_KIND_FUNCTION, 0, describe, 0}, /* beyond the terminating row: never seen */
};

static PrimLibrary descriptor = {
    "TESTLIB", 7, TESTLIB_INTERFACE_VERSION, sizeof rows / sizeof rows[0], 0, rows,
    on_event, on_event2, NULL, NULL, NULL, 0,
};

__attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &descriptor; }

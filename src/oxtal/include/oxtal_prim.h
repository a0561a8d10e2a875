/*
 * oxtal_prim.h - the binary contract between the interpreter and a primitive
 * library (the built-in CORE library, stocklib.olb, json.olb, and any library
 * a user builds).
 *
 * A library is a shared module with one export, InitSelf, returning its
 * PrimLibrary descriptor. The descriptor and its PrimEntry table are static
 * data of the library; the interpreter writes the module handle, its name
 * index and the chain link into the descriptor after loading it.
 *
 * Every handler receives a LibContext: one per library and virtual machine,
 * owned by the interpreter. Its slots are the services a handler may use;
 * the ValueOps and HostOps tables give access to values. Every Value, every
 * LibContext and every text a service returns belongs to the interpreter,
 * except the heap copies made by ValueOps.to_new_string, which the library
 * hands back through ValueOps.free_text.
 *
 * All layouts are fixed: slots are 8 bytes each and in the order below.
 * C-compatible; the interpreter static_asserts the sizes.
 */
#ifndef OXTAL_PRIM_H
#define OXTAL_PRIM_H

#include <stdint.h>
#include "oxtal_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OX_PRIM_INTERFACE_VERSION 3

/* Kinds bits of a primitive row. */
enum {
    OX_KIND_FUNCTION   = 0x01, /* callable in expressions */
    OX_KIND_STATEMENT  = 0x02, /* callable as a statement */
    OX_KIND_RAW_SEMI   = 0x04, /* statement taking raw text up to the next ";" */
    OX_KIND_RAW_LINE   = 0x08, /* statement taking raw text up to the line end */
    OX_KIND_SYS_SET    = 0x10, /* system variable: assignment */
    OX_KIND_SYS_GET    = 0x20, /* system variable: reading */
    OX_KIND_INTERNAL   = 0x40, /* only called by generated code */
    OX_KIND_INDEXED    = 0x80  /* indexed system variable: NAME[index] */
};

/* Notification events sent to PrimLibrary.onEvent. */
enum {
    OX_EVENT_CONTEXT_CREATED = 0,
    OX_EVENT_CONTEXT_ENDED   = 1,
    OX_EVENT_REQUEST_START   = 3,
    OX_EVENT_REQUEST_END     = 4
};

typedef struct Value Value;               /* opaque to libraries */
typedef struct LibContext LibContext;
typedef struct PrimEntry PrimEntry;
typedef struct PrimLibrary PrimLibrary;
typedef struct ValueOps ValueOps;
typedef struct HostOps HostOps;
typedef struct ParamRecord ParamRecord;

typedef int (*PrimHandler)(LibContext* context, uint64_t kinds, int argc,
                           const PrimEntry* row, Value** result);

struct PrimEntry {
    const char* name;   /* null: second form of the row above */
    uint32_t kinds;
    uint32_t reserved;
    PrimHandler handler;
    uintptr_t data;     /* the row's own datum */
};

struct PrimLibrary {
    const char* name;
    uint32_t libVersion;
    uint32_t interfaceVersion;
    uint32_t primitiveCount;
    uint32_t padding;
    const PrimEntry* primitives;
    int (*onEvent)(LibContext* context, int event);
    int (*onEvent2)(LibContext* context, int event);
    void* module;       /* written by the loader */
    void* nameIndex;    /* written by the interpreter on first lookup */
    PrimLibrary* next;  /* chain of the libraries every program has */
    uint64_t reserved;
};

/* A decoded CGI parameter or cookie (see the CGI request decoder). */
struct ParamRecord {
    int32_t kind;       /* low 4 bits: 5 parameter, 1 file, 2 function, 3 arg, 4 arg ref, 6 raw */
    int32_t padding;
    ParamRecord* next;
    char* name;
    char* value;        /* null when the pair had no "=" */
};

struct ValueOps {
    int (*to_int)(Value* v);
    char* (*to_new_string)(Value* v);
    void (*free_text)(void* text);
    double (*to_double)(Value* v);
    int (*array_size)(Value* v);
    Value* (*array_get)(Value* v, int i);
    Value* (*hash_get)(Value* v, const char* key);
    int (*hash_keys)(Value* v, const char** out);
    Value* (*new_value)(void);
    int (*assign)(Value* dst, Value* src);
    int (*set_int)(Value* v, int n);
    int (*set_double)(Value* v, double d);
    int (*set_string)(Value* v, const char* text);
    Value* (*make_array)(Value* v, int n);
    int (*make_hash)(Value* v, const char** keys, int n);
};

struct HostOps {
    const ParamRecord* (*cgi_params)(LibContext* context);
    const ParamRecord* (*cgi_cookies)(LibContext* context);
    char* (*serialize)(Value* v, const ValueOps* ops);
    void (*free_serialized)(char* text);
    Value* (*deserialize)(const char* text, const ValueOps* ops);
};

struct LibContext {
    void* vm;
    void* libData;
    PrimLibrary* library;
    const ValueOps* valueOps;
    const HostOps* hostOps;
    Value* (*get_arg)(LibContext* c, int i);
    Value* (*get_caller_param)(LibContext* c, const char* name);
    Value* (*get_local)(LibContext* c, const char* name);
    Value* (*get_global)(LibContext* c, const char* name);
    Value* (*get_var)(LibContext* c, const char* name);
    int (*new_local)(LibContext* c, const char* name);
    int (*new_global)(LibContext* c, const char* name);
    int (*in_function)(LibContext* c);
    Stream* (*get_stream)(LibContext* c, int which);
    Value* (*eval)(LibContext* c, const char* text);
    void* (*compile_expr)(LibContext* c, const char* text);
    Value* (*run_expr)(LibContext* c, void* handle);
    int (*free_expr)(LibContext* c, void* handle);
    int (*log)(LibContext* c, int level, const char* component, const char* format, ...);
    int (*set_status)(LibContext* c, int code);
    const char* (*source_path)(LibContext* c);
    const char* const* (*get_program_args)(LibContext* c, int* count);
    const char* (*env_get)(LibContext* c, const char* name);
    int (*env_set)(LibContext* c, const char* name, const char* value);
    int (*env_put)(LibContext* c, const char* assignment);
    const char* const* (*env_list)(LibContext* c);
    Value* (*get_sysvar)(LibContext* c, const char* name);
    int (*reserved27)(LibContext* c);
    int (*reserved28)(LibContext* c);
};

/* The one export of every library. */
typedef PrimLibrary* (*PrimInitSelf)(void);

/* Settings-store entry points exported by the interpreter. A null key path
 * means the key of this installation's home. Both return 0 on success and 1
 * on failure. */
extern int32_t ULVHomeIndex;
int ulvwrgst_get(const char* key_path, const char* value_name, char* buffer, int size);
int ulvwrgst_set(const char* key_path, const char* value_name, const char* text);

#ifdef __cplusplus
}
#endif

#endif

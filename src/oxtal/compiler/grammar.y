/* grammar.y - the Ryx grammar with its code-generation actions.
 *
 * Code is generated in one pass: each action appends the instructions of its
 * production to the code buffer of the CodeGen (codegen.h) when the
 * production completes, so actions run left to right through the input.
 * Forward jumps are emitted with offset 0 and patched once the target is
 * known; the positions travel in the value records (TokenValue::gen).
 *
 * Error recovery is yacc's: "parse error" at a token without an action, then
 * the error productions below report their own message. Three tokens must be
 * shifted before another "parse error" is reported.
 */

%code requires {
#include "compiler/codegen.h"
#include "compiler/token.h"
}

%code {
#include <cstring>
#include <string>

#include "books/book.h"
#include "compiler/consts.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

/* The parse stacks start with room for 200 entries and double up to 10000. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {

// Every token's location is the line it ends on (a line feed belongs to the
// line it ends), so that messages name the line of the construct even when
// the parser has already read the next line's first token.
int ox_yylex(OX_YYSTYPE* value, OX_YYLTYPE* where, ox::CodeGen& g) {
    // After an abort the unit ends here: no more tokens, so the parser
    // stops at the next token it needs (and frees what it holds).
    int token = 0;
    if (!g.lexer_done && !g.aborted) {
        token = g.lexer->next(value);
        if (token == ox::TK_END || token == 0) g.lexer_done = true;
    }
    int line = token == ox::TK_NEWLINE ? value->line - 1 : g.lexer->line();
    where->first_line = where->last_line = line;
    where->first_column = where->last_column = 0;
    return token;
}

void ox_yyerror(OX_YYLTYPE* where, ox::CodeGen& g, const char* message) {
    // The parser's own words are not shown: an overflowing stack has its own
    // message, anything else is a plain parse error (on the line of the token
    // that has no action).
    if (g.aborted) return;  // the end of tokens after an abort is no syntax error
    g.diag_line = where->last_line;
    if (std::strcmp(message, "memory exhausted") == 0)
        g.error("parser stack overflow");
    else
        g.error("parse error");
}

// Packs a primitive reference into one word of a value record.
int64_t pack_prim(const ox::PrimRef& p) {
    int64_t word = 0;
    std::memcpy(&word, &p, sizeof p);
    return word;
}
ox::PrimRef unpack_prim(int64_t word) {
    ox::PrimRef p;
    std::memcpy(&p, &word, sizeof p);
    return p;
}

// Reading a system variable element (k subscripts on the stack).
void sysvar_get(ox::CodeGen& g, const ox::PrimRef& p, int64_t k) { g.call_prim(p, int32_t(k)); }

}  // namespace

// The location of a reduced symbol spans its parts; the messages of its
// action name the line of its last part.
#define YYLLOC_DEFAULT(Current, Rhs, N)                                         \
    do {                                                                        \
        if (N) {                                                                \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;                 \
            (Current).last_line = YYRHSLOC(Rhs, N).last_line;                   \
        } else {                                                                \
            (Current).first_line = (Current).last_line = YYRHSLOC(Rhs, 0).last_line; \
        }                                                                       \
        (Current).first_column = (Current).last_column = 0;                     \
        g.diag_line = (Current).last_line;                                      \
    } while (0)

#define GEN_CHECK() do { if (g.aborted) YYABORT; } while (0)
}

%define api.prefix {ox_yy}
%define api.token.prefix {OXG_}
%define api.pure full
%locations
%define api.value.type {ox::TokenValue}
%define parse.error simple
%parse-param {ox::CodeGen& g}
%lex-param {ox::CodeGen& g}

%token TK_START_PROGRAM 257
%token TK_START_EVAL 258
%token TK_INTERP_OPEN 259
%token TK_OPTION 260
%token TK_PERMANENT 261
%token TK_INTEGER 264
%token TK_REAL 265
%token TK_NAME 266
%token TK_STRING 267
%token TK_EXPR_STRING 268
%token TK_IF 269
%token TK_ELSE 270
%token TK_ENDIF 271
%token TK_LOOP 272
%token TK_ENDLOOP 273
%token TK_BREAK 274
%token TK_CONTINUE 275
%token TK_LOCAL 276
%token TK_GLOBAL 277
%token TK_CONST 278
%token TK_EXGLOBAL 279
%token TK_EXCONST 280
%token TK_FUNCTION 281
%token TK_ENDFUNCTION 282
%token TK_RETURN 283
%token TK_GOTO 284
%token TK_EXIT 285
%token TK_ONERROR 287
%token TK_FOREACH 289
%token TK_ENDFOR 290
%token TK_IN 291
%token TK_PRIM_PROC 292
%token TK_PRIM_FUNC 293
%token TK_PRIM_BOTH 294
%token TK_PRIM_HTML 295
%token TK_SYSVAR 296
%token TK_SYSVAR_ARRAY 297
%token TK_LE 298
%token TK_GE 299
%token TK_GT 300
%token TK_LT 301
%token TK_EQ 302
%token TK_NE 303
%token TK_NOT 304
%token TK_OR 305
%token TK_AND 306
%token TK_INC 307
%token TK_DEC 308
%token TK_ADD_ASSIGN 309
%token TK_SUB_ASSIGN 310
%token TK_MUL_ASSIGN 311
%token TK_DIV_ASSIGN 312
%token TK_NEWLINE 313
%token TK_END 314
%token TK_CONCAT 315
%token TK_SEQ 316
%token TK_SNE 317
%token TK_SGT 318
%token TK_SGE 319
%token TK_SLE 320
%token TK_SLT 321
%token TK_LIKE 322
%token TK_MATCH 323
%token TK_ARGUMENTS 324
%token TK_DEBUGGER 325
%token TK_ARROW 327
%token TK_REQUIRE 328
%token TK_UMINUS 329

/* Assignments take a whole expression on their right. */
%precedence '=' TK_ADD_ASSIGN TK_SUB_ASSIGN TK_MUL_ASSIGN TK_DIV_ASSIGN
%left TK_OR TK_AND
%left TK_LT TK_LE TK_GT TK_GE TK_EQ TK_NE TK_SEQ TK_SNE TK_SLT TK_SLE TK_SGT TK_SGE TK_LIKE TK_MATCH
%left TK_CONCAT
%left '+' '-'
%left '*' '/' '%'
%precedence TK_NOT TK_UMINUS

%destructor { ox::xfree($$.string.text); } TK_STRING TK_EXPR_STRING
%destructor { if ($$.literal.kind == ox::LiteralKind::String) ox::xfree($$.literal.text); } literal
%destructor { ox::const_chain_free($$.gen.a); }
    const_expr const_array const_fill const_list const_hash const_pairs const_pair

/* The one conflict: a statement primitive that also has a call form, followed
   by "(": `p(a)` as a statement shifts, so the parentheses belong to the
   argument (the same code either way). */
%expect 1

%start start

%%

start
    : TK_START_PROGRAM top_statements TK_END
        {
            if (!g.failed) {
                g.emit(ox::Op::PUSH_INT, 0);
                g.emit(ox::Op::RETURN);
                g.line_mark(g.lexer->line());
                g.resolve_labels();
            }
            GEN_CHECK();
            if (!g.failed) g.store_code();
        }
    | TK_START_EVAL expr TK_END
        {
            if (!g.failed) {
                if (g.element_read) {
                    g.emit(ox::Op::NOP_HOOK);
                    g.element_read = false;
                }
                g.emit(ox::Op::HALT);
                g.store_code();
            }
        }
    ;

top_statements
    : statement
    | function_def
    | top_statements TK_NEWLINE line_mark statement
    | top_statements TK_NEWLINE line_mark function_def
    | error
        { g.errorf("Invalid block, next token is %d", yychar); }
    ;

block
    : statement
    | block TK_NEWLINE line_mark statement
    ;

line_mark
    : %empty
        { g.line_mark(yyvsp[0].line); }
    ;

/* --- statements ----------------------------------------------------------- */

statement
    : %empty
    | proc_call
        { g.end_expression_statement(); }
    | expr
        { g.end_expression_statement(); }
    | if_stmt
    | if_else_stmt
    | loop_stmt
    | foreach_stmt
    | declaration
    | const_stmt
    | arguments_stmt
    | option_stmt
    | require_stmt
    | goto_stmt
    | onerror_stmt
    | label_stmt
    | return_stmt
    | break_stmt
    | continue_stmt
    | TK_EXIT
        { g.emit(ox::Op::HALT); }
    | TK_EXIT expr
        { g.emit(ox::Op::EXIT); }
    | TK_DEBUGGER
        { g.emit(ox::Op::BREAK); }
    ;

require_stmt
    : TK_REQUIRE library_list
    ;

library_list
    : TK_STRING
        { g.require_library($1.string.text); }
    | library_list ',' TK_STRING
        { g.require_library($3.string.text); }
    ;

option_stmt
    : TK_OPTION option_list
    | TK_OPTION error
        { g.error("ERROR: Invalid OPTION statement\n"); }
    ;

option_list
    : TK_PERMANENT
        { g.book->permanent = 1; }
    | option_list ',' TK_PERMANENT
        { g.book->permanent = 1; }
    | option_list error
        { g.error("ERROR: Invalid OPTION parameter\n"); }
    ;

arguments_stmt
    : TK_ARGUMENTS argument_names
        { g.define_arguments(false); }
    | TK_ARGUMENTS '(' argument_names ')'
        { g.define_arguments(true); }
    | TK_ARGUMENTS error
        { g.pending_arguments.clear(); g.error("Invalid ARGUMENT statement"); }
    ;

argument_names
    : argument_name
    | argument_names ',' argument_name
    ;

argument_name
    : TK_NAME
        { g.pending_arguments.push_back(int32_t($1.name)); }
    | reserved_name
        { g.reserved($1.prim); yyclearin; }
    ;

const_stmt
    : const_keyword const_items
        { g.export_mark = false; }
    | const_keyword error
        { g.export_mark = false; g.error("invalid CONST statement\n"); }
    ;

const_keyword
    : TK_CONST
        { g.export_mark = false; }
    | TK_EXCONST
        { g.export_mark = true; }
    ;

const_items
    : const_item
    | const_items ',' const_item
    ;

const_item
    : const_head const_expr
        {
            auto* node = reinterpret_cast<ox::InitNode*>($2.gen.a);
            if ($1.ref.reserved)
                ox::init_node_free(node);
            else
                ox::define_constant(g, int32_t($1.ref.name), node);
        }
    ;

const_head
    : TK_NAME '='
        { $$.ref.name = $1.name; $$.ref.reserved = 0; }
    | reserved_name '='
        { g.reserved($1.prim); $$.ref.name = 0; $$.ref.reserved = 1; yyclearin; }
    ;

declaration
    : global_stmt
    | local_stmt
    ;

global_stmt
    : global_keyword global_items
        { g.export_mark = false; }
    | global_keyword error
        { g.export_mark = false; g.error("invalid GLOBAL"); }
    ;

global_keyword
    : TK_GLOBAL
        { g.export_mark = false; }
    | TK_EXGLOBAL
        { g.export_mark = true; }
    ;

global_items
    : global_item
    | global_items ',' global_item
    ;

global_item
    : TK_NAME
        { ox::declare_global(g, int32_t($1.name), nullptr, false); }
    | TK_NAME '=' const_expr
        { ox::declare_global(g, int32_t($1.name), reinterpret_cast<ox::InitNode*>($3.gen.a), true); }
    | TK_NAME '[' const_expr ']'
        {
            ox::InitNode* fill = ox::const_sized(reinterpret_cast<ox::InitNode*>($3.gen.a), 0, nullptr);
            ox::declare_global(g, int32_t($1.name), fill, true);
        }
    | TK_NAME '[' ']'
        { ox::declare_global(g, int32_t($1.name), ox::const_sized(nullptr, 1, nullptr), true); }
    | TK_NAME '[' ']' '=' const_array
        { ox::declare_global(g, int32_t($1.name), reinterpret_cast<ox::InitNode*>($5.gen.a), true); }
    /* a keyed initial value, as the declaration of globals allows it */
    | TK_NAME '[' ']' '=' const_hash
        { ox::declare_global(g, int32_t($1.name), reinterpret_cast<ox::InitNode*>($5.gen.a), true); }
    | TK_NAME '[' const_expr ']' '=' const_fill
        {
            ox::InitNode* fill = ox::const_sized(reinterpret_cast<ox::InitNode*>($3.gen.a), 1,
                                                 reinterpret_cast<ox::InitNode*>($6.gen.a));
            ox::declare_global(g, int32_t($1.name), fill, true);
        }
    | reserved_name
        { g.reserved($1.prim); yyclearin; }
    ;

local_stmt
    : TK_LOCAL local_items
    | TK_LOCAL error
        { g.error("invalid LOCAL"); }
    ;

local_items
    : local_item
    | local_items ',' local_item
    ;

local_item
    : TK_NAME
        {
            if (g.require_function()) g.local_for(int32_t($1.name));
        }
    | TK_NAME '=' expr
        {
            if (g.require_function()) {
                g.emit(ox::Op::PUSH_LOCAL, g.local_for(int32_t($1.name)));
                g.emit(ox::Op::ASSIGN_REV);
                g.emit(ox::Op::POP);
            }
        }
    | local_array_head
        {
            if ($1.gen.a >= 0) g.emit(ox::Op::POP);
            else if ($1.gen.a == -1) g.require_function();
        }
    | local_array_init_head array_literal
        {
            g.emit(ox::Op::ASSIGN);
            g.emit(ox::Op::POP);
        }
    | local_array_init_head fill_literal
        {
            g.emit(ox::Op::SWAP);
            if (!g.call_core("count", 1, "primitive not found")) YYABORT;
            g.emit(ox::Op::SWAP);
            if (!g.call_core("litarray2", 2, "primitive not found")) YYABORT;
            g.emit(ox::Op::PUSH_LOCAL, int32_t($1.gen.a));
            g.emit(ox::Op::ASSIGN_REV);
            g.emit(ox::Op::POP);
        }
    | reserved_name
        { g.reserved($1.prim); yyclearin; }
    ;

local_array_head
    : TK_NAME size_subscript
        {
            // Outside a function (-1) the production that uses the head
            // reports it: an error, or an abort before an initialiser.
            $$.gen.a = -1;
            if (g.function) {
                int32_t slot = g.local_for(int32_t($1.name));
                g.emit(ox::Op::PUSH_LOCAL, slot);
                g.emit(ox::Op::RESIZE);
                $$.gen.a = slot;
            }
        }
    | reserved_name size_subscript
        { g.reserved($1.prim); yyclearin; $$.gen.a = -2; }
    ;

local_array_init_head
    : local_array_head '='
        {
            // Without a function there is no local to fill: the
            // initialiser's code cannot be placed, so the unit stops here.
            if ($1.gen.a == -1) g.abort("can not declare local variable outside of function");
            if ($1.gen.a == -2) g.aborted = g.failed = true;  // reported with the name
            GEN_CHECK();
            $$.gen.a = $1.gen.a;
        }
    ;

size_subscript
    : subscript
    | empty_subscript
    ;

empty_subscript
    : '[' ']'
        { g.emit(ox::Op::PUSH_INT, 1); }
    ;

goto_stmt
    : TK_GOTO TK_NAME
        { g.emit_goto(int32_t($2.name)); }
    | TK_GOTO error
        { g.error("invalid GOTO"); }
    | TK_GOTO reserved_name
        { g.reserved($2.prim); yyclearin; }
    ;

onerror_stmt
    : TK_ONERROR TK_GOTO TK_NAME
        { g.label(int32_t($3.name)).onerrors.push_back(g.function); }
    | TK_ONERROR TK_GOTO reserved_name
        { g.reserved($3.prim); yyclearin; }
    ;

label_stmt
    : TK_NAME ':'
        { g.define_label(int32_t($1.name)); }
    | reserved_name ':'
        { g.reserved($1.prim); yyclearin; }
    ;

return_stmt
    : TK_RETURN expr
        { g.emit(ox::Op::RETURN); }
    | TK_RETURN
        { g.emit(ox::Op::PUSH_INT, 0); g.emit(ox::Op::RETURN); }
    | TK_RETURN error
        { g.error("Invalid RETURN statement"); }
    ;

break_stmt
    : TK_BREAK
        { g.emit_break(1); GEN_CHECK(); }
    | TK_BREAK TK_INTEGER
        {
            // No loop level corresponds to a count below 1.
            if ($2.integer < 1) g.error("Invalid BREAK statement");
            else g.emit_break($2.integer);
            GEN_CHECK();
        }
    | TK_BREAK error
        { g.error("Invalid BREAK statement"); }
    ;

continue_stmt
    : TK_CONTINUE
        {
            if (g.depth == 0) g.abort("CONTINUE is not in any loop");
            GEN_CHECK();
            g.emit_jump_to(ox::Op::JUMP, g.loops[g.depth].continue_at);
        }
    ;

proc_call
    : TK_PRIM_PROC opt_args
        { g.call_prim($1.prim, $2.count); }
    | TK_PRIM_BOTH opt_args
        { g.call_prim($1.prim, $2.count); }
    | TK_PRIM_HTML opt_args
        { g.call_prim($1.prim, $2.count); }
    | TK_PRIM_PROC error
        { g.error("invalid procedure call, may argument list is invalid\n"); }
    ;

reserved_name
    : TK_PRIM_PROC      { $$.prim = $1.prim; }
    | TK_PRIM_FUNC      { $$.prim = $1.prim; }
    | TK_PRIM_BOTH      { $$.prim = $1.prim; }
    | TK_SYSVAR         { $$.prim = $1.prim; }
    | TK_SYSVAR_ARRAY   { $$.prim = $1.prim; }
    ;

/* --- functions and control structures ----------------------------------- */

function_def
    : function_head opt_params ')' TK_NEWLINE block TK_ENDFUNCTION
        { g.function_end($1.gen.a, $1.gen.b); }
    | function_head error TK_ENDFUNCTION
        { g.function = nullptr; g.error("Invalid block in function declare"); }
    | function_head error
        { g.function = nullptr; g.error("Invalid function declare"); }
    ;

function_head
    : TK_FUNCTION TK_NAME '('
        { g.function_begin(int32_t($2.name), &$$.gen.a, &$$.gen.b); }
    | TK_FUNCTION error
        { $$.gen.a = $$.gen.b = -1; g.error("Invalid function statement"); }
    | TK_FUNCTION reserved_name '('
        { $$.gen.a = $$.gen.b = -1; g.reserved($2.prim); yyclearin; }
    ;

opt_params
    : %empty
    | params
    ;

params
    : TK_NAME
        { g.add_param(int32_t($1.name)); }
    | params ',' TK_NAME
        { g.add_param(int32_t($3.name)); }
    | reserved_name
        { g.reserved($1.prim); yyclearin; }
    | params ',' reserved_name
        { g.reserved($3.prim); yyclearin; }
    ;

if_stmt
    : if_head block TK_ENDIF
        { if ($1.gen.a >= 0) g.patch(uint32_t($1.gen.a), g.position()); }
    ;

if_else_stmt
    : if_head else_parts block TK_ENDIF
        {
            uint32_t end = g.position();
            if ($1.gen.a >= 0) g.patch(uint32_t($1.gen.a), uint32_t($2.gen.a));
            g.patch(uint32_t($2.gen.b), end);
            if ($2.gen.c >= 0) g.patch(uint32_t($2.gen.c), end);
        }
    ;

if_head
    : TK_IF expr TK_NEWLINE
        {
            $$.gen.a = g.emit_jump_placeholder(ox::Op::JUMP_IF_FALSE);
            g.line_mark($3.line);
        }
    | TK_IF error TK_NEWLINE
        {
            g.error("something bad in IF expression \n");
            $$.gen.a = -1;
            g.line_mark($3.line);
        }
    ;

/* else_parts: a = start of the first else section, b = the last branch-end
   jump, c = the last condition jump (-1: a plain else, -2: a condition that
   did not compile). */
else_parts
    : else_part
        { $$.gen.a = $1.gen.b; $$.gen.b = $1.gen.a; $$.gen.c = $1.gen.c; }
    | else_parts else_part
        {
            if ($1.gen.c == -1) g.abort("invalid \"else\"");
            GEN_CHECK();
            g.patch(uint32_t($1.gen.b), uint32_t($2.gen.a));
            if ($1.gen.c >= 0) g.patch(uint32_t($1.gen.c), uint32_t($2.gen.b));
            $$.gen.a = $1.gen.a;
            $$.gen.b = $2.gen.a;
            $$.gen.c = $2.gen.c;
        }
    ;

/* else_part: a = its branch-end jump, b = start of its section, c as above */
else_part
    : block else_keyword TK_NEWLINE
        {
            $$.gen.a = $2.gen.a; $$.gen.b = $2.gen.b; $$.gen.c = -1;
            g.line_mark($3.line);
        }
    | block else_keyword expr TK_NEWLINE
        {
            $$.gen.a = $2.gen.a; $$.gen.b = $2.gen.b;
            $$.gen.c = g.emit_jump_placeholder(ox::Op::JUMP_IF_FALSE);
            g.line_mark($4.line);
        }
    | block else_keyword error TK_NEWLINE
        {
            g.error("something bad in ELSE expression\n");
            $$.gen.a = $2.gen.a; $$.gen.b = $2.gen.b; $$.gen.c = -2;
            g.line_mark($4.line);
        }
    ;

else_keyword
    : TK_ELSE
        {
            $$.gen.a = g.emit_jump_placeholder(ox::Op::JUMP);
            $$.gen.b = g.position();
        }
    ;

loop_stmt
    : loop_head block TK_ENDLOOP
        { g.loop_end($1.gen.a); }
    ;

loop_head
    : loop_keyword loop_control TK_NEWLINE
        { $$.gen.a = $2.gen.a; g.line_mark($3.line); }
    | loop_keyword error TK_NEWLINE
        {
            g.error("something bad in LOOP arguments\n");
            $$.gen.a = -1;
            g.line_mark($3.line);
        }
    ;

loop_keyword
    : TK_LOOP
        { g.loop_begin(); }
    ;

/* loop_control: a = the exit jump */
loop_control
    : loop_cond expr
        { g.emit(ox::Op::POP); g.loop_step_end($1.gen.a, $1.gen.b); $$.gen.a = $1.gen.c; }
    | loop_cond
        { g.emit(ox::Op::NOP); g.loop_step_end($1.gen.a, $1.gen.b); $$.gen.a = $1.gen.c; }
    ;

/* loop_cond: a = condition start, b = the jump into the body, c = the exit jump */
loop_cond
    : loop_init expr ';'
        { g.loop_condition_end(&$$, $1.gen.a); }
    | loop_init ';'
        { g.emit(ox::Op::PUSH_INT, 1); g.loop_condition_end(&$$, $1.gen.a); }
    ;

loop_init
    : expr ';'
        { g.emit(ox::Op::POP); $$.gen.a = g.position(); }
    | ';'
        { g.emit(ox::Op::NOP); $$.gen.a = g.position(); }
    ;

foreach_stmt
    : foreach_head block TK_ENDFOR
        { g.foreach_end($1.gen.a, $1.gen.b); }
    ;

/* foreach_head: a = the loop top, b = the exit jump (-1 when none) */
foreach_head
    : foreach_keyword foreach_bindings foreach_option TK_NEWLINE
        {
            $$.gen.a = $1.gen.a;
            $$.gen.b = g.foreach_head_end($1.gen.a, $2.count);
            GEN_CHECK();
            g.line_mark($4.line);
        }
    | foreach_keyword error TK_NEWLINE
        {
            g.error("invalid FOREACH, arguments may be invalid\n");
            $$.gen.a = $1.gen.a;
            $$.gen.b = -1;
            g.line_mark($3.line);
        }
    ;

foreach_keyword
    : TK_FOREACH
        { $$.gen.a = g.foreach_begin(); GEN_CHECK(); }
    ;

foreach_bindings
    : foreach_binding
        { $$.count = 1; }
    | foreach_bindings ',' foreach_binding
        { $$.count = $1.count + 1; }
    ;

foreach_binding
    : TK_NAME TK_IN expr
        { g.foreach_binding(int32_t($1.name)); }
    | reserved_name TK_IN expr
        { g.reserved($1.prim); yyclearin; }
    ;

foreach_option
    : %empty
        { g.emit(ox::Op::PUSH_INT, -2); }
    | ';' expr
    ;

/* --- expressions ----------------------------------------------------------- */

expr
    : literal
        { g.push_literal($1.literal); }
    | call
    | TK_NAME
        { g.push_name(int32_t($1.name)); }
    | element
        {
            if ($1.gen.a == int64_t(ox::ElementKind::Sysvar)) sysvar_get(g, unpack_prim($1.gen.b), $1.gen.c);
        }
    | extern_var
    | extern_element
    | TK_SYSVAR
        { g.call_prim($1.prim, 0); }
    | TK_SYSVAR_ARRAY
        { g.call_prim($1.prim, 0); }
    | paren_expr
    | string_chain
    | array_literal
    | hash_literal

    | TK_NAME '=' expr
        { g.assign_name(int32_t($1.name)); }
    | element '=' expr
        {
            if ($1.gen.a == int64_t(ox::ElementKind::Sysvar))
                g.call_setter(unpack_prim($1.gen.b), int32_t($1.gen.c) + 1);
            else
                g.emit(ox::Op::ASSIGN);
        }
    | extern_var '=' expr
        { g.emit(ox::Op::ASSIGN); }
    | extern_element '=' expr
        { g.emit(ox::Op::ASSIGN); }
    | TK_SYSVAR '=' expr
        { g.call_setter($1.prim, 1); }
    | TK_SYSVAR_ARRAY '=' expr
        { g.call_setter($1.prim, 1); }

    | TK_INC TK_NAME            { g.name_step(int32_t($2.name), true, true); }
    | TK_DEC TK_NAME            { g.name_step(int32_t($2.name), false, true); }
    | TK_NAME TK_INC            { g.name_step(int32_t($1.name), true, false); }
    | TK_NAME TK_DEC            { g.name_step(int32_t($1.name), false, false); }
    | TK_INC extern_var         { g.target_step(true, true); }
    | TK_DEC extern_var         { g.target_step(false, true); }
    | extern_var TK_INC         { g.target_step(true, false); }
    | extern_var TK_DEC         { g.target_step(false, false); }
    | TK_INC extern_element     { g.target_step(true, true); }
    | TK_DEC extern_element     { g.target_step(false, true); }
    | extern_element TK_INC     { g.target_step(true, false); }
    | extern_element TK_DEC     { g.target_step(false, false); }
    | TK_INC element            { g.element_step($2.gen, true, true); }
    | TK_DEC element            { g.element_step($2.gen, false, true); }
    | element TK_INC            { g.element_step($1.gen, true, false); }
    | element TK_DEC            { g.element_step($1.gen, false, false); }
    | TK_INC TK_SYSVAR          { g.sysvar_step($2.prim, true, true); }
    | TK_DEC TK_SYSVAR          { g.sysvar_step($2.prim, false, true); }
    | TK_SYSVAR TK_INC          { g.sysvar_step($1.prim, true, false); }
    | TK_SYSVAR TK_DEC          { g.sysvar_step($1.prim, false, false); }

    | TK_NAME TK_ADD_ASSIGN expr          { g.name_update(int32_t($1.name), ox::ARITH_ADD); }
    | TK_NAME TK_SUB_ASSIGN expr          { g.name_update(int32_t($1.name), ox::ARITH_SUB); }
    | TK_NAME TK_MUL_ASSIGN expr          { g.name_update(int32_t($1.name), ox::ARITH_MUL); }
    | TK_NAME TK_DIV_ASSIGN expr          { g.name_update(int32_t($1.name), ox::ARITH_DIV); }
    | extern_var TK_ADD_ASSIGN expr       { g.target_update(ox::ARITH_ADD); }
    | extern_var TK_SUB_ASSIGN expr       { g.target_update(ox::ARITH_SUB); }
    | extern_var TK_MUL_ASSIGN expr       { g.target_update(ox::ARITH_MUL); }
    | extern_var TK_DIV_ASSIGN expr       { g.target_update(ox::ARITH_DIV); }
    | extern_element TK_ADD_ASSIGN expr   { g.target_update(ox::ARITH_ADD); }
    | extern_element TK_SUB_ASSIGN expr   { g.target_update(ox::ARITH_SUB); }
    | extern_element TK_MUL_ASSIGN expr   { g.target_update(ox::ARITH_MUL); }
    | extern_element TK_DIV_ASSIGN expr   { g.target_update(ox::ARITH_DIV); }
    | TK_SYSVAR TK_ADD_ASSIGN expr        { g.sysvar_update($1.prim, ox::ARITH_ADD); }
    | TK_SYSVAR TK_SUB_ASSIGN expr        { g.sysvar_update($1.prim, ox::ARITH_SUB); }
    | TK_SYSVAR TK_MUL_ASSIGN expr        { g.sysvar_update($1.prim, ox::ARITH_MUL); }
    | TK_SYSVAR TK_DIV_ASSIGN expr        { g.sysvar_update($1.prim, ox::ARITH_DIV); }
    | element_op_assign expr %prec TK_ADD_ASSIGN
        { g.element_update_end($1.gen, int($1.gen.c >> 32)); }

    | expr '+' expr             { g.emit(ox::Op::ARITH, ox::ARITH_ADD); }
    | expr '-' expr             { g.emit(ox::Op::ARITH, ox::ARITH_SUB); }
    | expr '*' expr             { g.emit(ox::Op::ARITH, ox::ARITH_MUL); }
    | expr '/' expr             { g.emit(ox::Op::ARITH, ox::ARITH_DIV); }
    | expr '%' expr             { g.emit(ox::Op::ARITH, ox::ARITH_MOD); }
    | expr TK_EQ expr           { g.emit(ox::Op::COMPARE, ox::CMP_EQ); }
    | expr TK_NE expr           { g.emit(ox::Op::COMPARE, ox::CMP_NE); }
    | expr TK_LT expr           { g.emit(ox::Op::COMPARE, ox::CMP_LT); }
    | expr TK_LE expr           { g.emit(ox::Op::COMPARE, ox::CMP_LE); }
    | expr TK_GT expr           { g.emit(ox::Op::COMPARE, ox::CMP_GT); }
    | expr TK_GE expr           { g.emit(ox::Op::COMPARE, ox::CMP_GE); }
    | expr TK_CONCAT expr       { g.emit(ox::Op::STRING_OP, ox::SOP_CONCAT); }
    | expr TK_SEQ expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SEQ); }
    | expr TK_SNE expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SNE); }
    | expr TK_SLT expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SLT); }
    | expr TK_SLE expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SLE); }
    | expr TK_SGT expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SGT); }
    | expr TK_SGE expr          { g.emit(ox::Op::STRING_OP, ox::SOP_SGE); }
    | expr TK_LIKE expr         { g.emit(ox::Op::STRING_OP, ox::SOP_LIKE); }
    | expr TK_MATCH expr        { g.emit(ox::Op::STRING_OP, ox::SOP_MATCH); }
    | '-' expr %prec TK_UMINUS
        {
            g.emit(ox::Op::PUSH_INT, 0);
            g.emit(ox::Op::SWAP);
            g.emit(ox::Op::ARITH, ox::ARITH_SUB);
        }
    | TK_NOT expr
        { g.emit(ox::Op::UNARY, ox::UNARY_NOT); }
    | expr or_op expr %prec TK_OR
        { g.emit(ox::Op::COMPARE, ox::CMP_OR); g.patch(uint32_t($2.gen.a), g.position()); }
    | expr and_op expr %prec TK_AND
        { g.emit(ox::Op::COMPARE, ox::CMP_AND); g.patch(uint32_t($2.gen.a), g.position()); }
    ;

or_op
    : TK_OR
        { g.emit(ox::Op::DUP); $$.gen.a = g.emit_jump_placeholder(ox::Op::JUMP_IF_TRUE); }
    ;

and_op
    : TK_AND
        { g.emit(ox::Op::DUP); $$.gen.a = g.emit_jump_placeholder(ox::Op::JUMP_IF_FALSE); }
    ;

/* element_op_assign: the element's record with the operator in the high
   half of c (the low half keeps the subscript count) */
element_op_assign
    : element TK_ADD_ASSIGN
        { $$.gen = $1.gen; g.element_update_begin($$.gen, ox::ARITH_ADD); }
    | element TK_SUB_ASSIGN
        { $$.gen = $1.gen; g.element_update_begin($$.gen, ox::ARITH_SUB); }
    | element TK_MUL_ASSIGN
        { $$.gen = $1.gen; g.element_update_begin($$.gen, ox::ARITH_MUL); }
    | element TK_DIV_ASSIGN
        { $$.gen = $1.gen; g.element_update_begin($$.gen, ox::ARITH_DIV); }
    ;

literal
    : TK_INTEGER
        { int32_t v = $1.integer; $$.literal.integer = v; $$.literal.kind = ox::LiteralKind::Integer; }
    | TK_REAL
        { double v = $1.real; $$.literal.real = v; $$.literal.kind = ox::LiteralKind::Real; }
    | TK_STRING
        {
            char* text = $1.string.text;
            uint64_t length = $1.string.length;
            $$.literal.text = text;
            $$.literal.length = length;
            $$.literal.kind = ox::LiteralKind::String;
        }
    ;

paren_expr
    : '(' expr ')'
    ;

string_chain
    : TK_STRING TK_EXPR_STRING
        {
            g.push_text($1.string.text);
            g.push_text($2.string.text);
            if (!g.call_core("eval", 1, "FATAL: eval primitive not found")) YYABORT;
            g.emit(ox::Op::STRING_OP, ox::SOP_CONCAT);
        }
    | TK_STRING TK_STRING
        {
            g.push_text($1.string.text);
            g.push_text($2.string.text);
            g.emit(ox::Op::STRING_OP, ox::SOP_CONCAT);
        }
    | string_chain TK_STRING
        {
            g.push_text($2.string.text);
            g.emit(ox::Op::STRING_OP, ox::SOP_CONCAT);
        }
    | string_chain TK_EXPR_STRING
        {
            g.push_text($2.string.text);
            if (!g.call_core("eval", 1, "FATAL: eval primitive not found")) YYABORT;
            g.emit(ox::Op::STRING_OP, ox::SOP_CONCAT);
        }
    ;

array_literal
    : '{' expr_items '}'
        { if (!g.call_core("litarray", $2.count, "FATAL: array literal primitive not found")) YYABORT; }
    | '{' fill_pair '}'
        { if (!g.call_core("litarray2", 2, "FATAL: array literal not found")) YYABORT; }
    ;

expr_items
    : expr
        { $$.count = 1; }
    | expr_items ',' expr
        { $$.count = $1.count + 1; }
    ;

fill_pair
    : expr ':' expr
    ;

fill_literal
    : '{' fill_value '}'
    ;

fill_value
    : ':' expr
    ;

hash_literal
    : '{' pair_list '}'
        { if (!g.call_core("litassoc", 2 * $2.count, "FATAL: array literal primitive not found")) YYABORT; }
    ;

pair_list
    : expr TK_ARROW expr
        { $$.count = 1; }
    | pair_list ',' expr TK_ARROW expr
        { $$.count = $1.count + 1; }
    ;

subscript
    : '[' expr ']'
    ;

/* element: a = ElementKind, b = the system variable (Sysvar), c = the
   number of subscripts (Sysvar) */
element
    : TK_NAME subscript
        {
            g.push_name(int32_t($1.name));
            g.emit(ox::Op::ELEMENT);
            g.element_read = true;
            $$.gen.a = int64_t(ox::ElementKind::Array);
            $$.gen.b = 0;
            $$.gen.c = 0;
        }
    | TK_SYSVAR_ARRAY subscript
        {
            $$.gen.a = int64_t(ox::ElementKind::Sysvar);
            $$.gen.b = pack_prim($1.prim);
            $$.gen.c = 1;
        }
    | element subscript
        {
            $$.gen = $1.gen;
            if ($1.gen.a == int64_t(ox::ElementKind::Sysvar)) {
                $$.gen.c = $1.gen.c + 1;
            } else {
                g.emit(ox::Op::SWAP);
                g.emit(ox::Op::ELEMENT);
                g.element_read = true;
            }
        }
    ;

call
    : TK_NAME '(' opt_args ')'
        { g.emit(ox::Op::CALL, int32_t($1.name), $3.count); }
    | extern_func '(' opt_extern_args ')'
        { g.emit(ox::Op::CALL_EXTERN, $1.gen.a, $3.count); }
    | TK_PRIM_FUNC '(' opt_args ')'
        { g.call_prim($1.prim, $3.count); }
    | TK_PRIM_BOTH '(' opt_args ')'
        { g.call_prim($1.prim, $3.count); }
    | TK_PRIM_HTML '(' opt_args ')'
        { g.call_prim($1.prim, $3.count); }
    | TK_SYSVAR '(' opt_args ')'
        {
            std::string name = g.primitive_name($1.prim);
            g.errorf("%s is system variable, not function", name.c_str());
        }
    ;

opt_args
    : %empty
        { $$.count = 0; }
    | args
    ;

args
    : expr
        { $$.count = 1; }
    | args ',' expr
        { $$.count = $1.count + 1; }
    ;

opt_extern_args
    : %empty
        { $$.count = 0; }
    | extern_args
    ;

extern_args
    : expr
        { g.emit(ox::Op::SWAP); $$.count = 1; }
    | extern_args ',' expr
        { g.emit(ox::Op::SWAP); $$.count = $1.count + 1; }
    ;

book_ref
    : TK_NAME
        { g.push_name(int32_t($1.name)); }
    | paren_expr
    | literal
        { g.push_literal($1.literal); }
    | string_chain
    | call
    ;

extern_var
    : book_ref '.' TK_NAME
        {
            if (!g.call_core("loadbook", 1, "FATAL: file load primitive not found")) YYABORT;
            g.emit(ox::Op::PUSH_EXTERN_VAR, int32_t($3.name));
        }
    | book_ref '.' reserved_name
        { g.reserved($3.prim); yyclearin; }
    ;

extern_element
    : extern_var subscript
        { g.emit(ox::Op::SWAP); g.emit(ox::Op::ELEMENT); }
    | extern_element subscript
        { g.emit(ox::Op::SWAP); g.emit(ox::Op::ELEMENT); }
    ;

/* extern_func: a = the function's name id */
extern_func
    : book_ref '.' TK_NAME
        {
            if (!g.call_core("loadbook", 1, "FATAL: file load primitive not found")) YYABORT;
            $$.gen.a = int32_t($3.name);
        }
    | book_ref '.' TK_PRIM_HTML
        {
            if (!g.call_core("loadbook", 1, "FATAL: file load primitive not found")) YYABORT;
            $$.gen.a = g.intern("main");
        }
    | book_ref '.' reserved_name
        { g.reserved($3.prim); yyclearin; $$.gen.a = 0; }
    ;

/* --- constant expressions (declarations) ---------------------------------- */
/* Every value is an initialiser node in gen.a (null: no value). */

const_expr
    : literal
        { $$.gen.a = reinterpret_cast<int64_t>(ox::const_literal(g, $1.literal)); }
    | const_array
    | const_hash
    | TK_NAME
        { $$.gen.a = reinterpret_cast<int64_t>(ox::const_name(g, int32_t($1.name))); }
    | reserved_name
        { g.reserved($1.prim); yyclearin; $$.gen.a = 0; }
    | const_expr '+' const_expr
        { $$.gen.a = ox::const_fold(g, '+', $1.gen.a, $3.gen.a); }
    | const_expr '-' const_expr
        { $$.gen.a = ox::const_fold(g, '-', $1.gen.a, $3.gen.a); }
    | const_expr '*' const_expr
        { $$.gen.a = ox::const_fold(g, '*', $1.gen.a, $3.gen.a); }
    | const_expr '/' const_expr
        { $$.gen.a = ox::const_fold(g, '/', $1.gen.a, $3.gen.a); }
    | const_expr '%' const_expr
        { $$.gen.a = ox::const_fold(g, '%', $1.gen.a, $3.gen.a); }
    | const_expr TK_CONCAT const_expr %prec '+'
        { $$.gen.a = ox::const_fold(g, '&', $1.gen.a, $3.gen.a); }
    | '-' const_expr %prec TK_UMINUS
        { $$.gen.a = ox::const_negate($2.gen.a); }
    | '(' const_expr ')'
        { $$.gen.a = $2.gen.a; }
    ;

const_array
    : '{' const_list '}'
        { $$.gen.a = ox::const_list_close($2.gen.a); }
    | '{' const_expr ':' const_expr '}'
        { $$.gen.a = ox::const_fill_array(g, $2.gen.a, $4.gen.a, true); }
    | '{' const_expr ':' '}'
        { $$.gen.a = ox::const_fill_array(g, $2.gen.a, 0, false); }
    ;

const_fill
    : '{' ':' const_expr '}'
        { $$.gen.a = $3.gen.a; }
    ;

/* const_list and const_pairs: a chain of element nodes (linked by next) */
const_list
    : const_expr
        { $$.gen.a = ox::const_list_item($1.gen.a, 0); }
    | const_expr ',' const_list
        { $$.gen.a = ox::const_list_item($1.gen.a, $3.gen.a); }
    ;

const_hash
    : '{' const_pairs '}'
        { $$.gen.a = ox::const_list_close($2.gen.a); }
    ;

const_pairs
    : const_pair
    | const_pair ',' const_pairs
        { $$.gen.a = ox::const_chain($1.gen.a, $3.gen.a); }
    ;

const_pair
    : const_expr TK_ARROW const_expr
        { $$.gen.a = ox::const_pair($1.gen.a, $3.gen.a); }
    ;

%%

namespace ox {

int compile_parse(CodeGen& gen) {
    int status = ox_yyparse(gen);
    if (status != 0) gen.failed = true;
    return gen.failed ? 1 : 0;
}

}  // namespace ox

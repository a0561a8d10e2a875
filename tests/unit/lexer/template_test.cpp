// Template units: text runs as output calls, control tags as keywords.
#include <gtest/gtest.h>

#include "lexer_fixture.h"

namespace ox::test {
namespace {

std::string tpl(std::string_view text) {
    FakePrims prims;
    return scan(LexInput::Template, text, &prims);
}

TEST(Template, WorkedExample) {
    EXPECT_EQ(tpl("Hello ${name}\n<rif n gt 0>many</rif>\n"),
              "TK_PRIM_PROC:html TK_STRING:'Hello ' TK_EXPR_STRING:'name' TK_STRING:'\\n' TK_NEWLINE:1 "
              "TK_IF TK_NAME:n TK_SGT TK_INTEGER:0 TK_NEWLINE:1 "
              "TK_PRIM_PROC:html TK_STRING:'many' TK_NEWLINE:1 TK_ENDIF TK_NEWLINE:1 "
              "TK_PRIM_PROC:html TK_STRING:'\\n' TK_NEWLINE:2 TK_END");
}

TEST(Template, TextRuns) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        // A template without tags is one output call of the whole file.
        {"just text\nmore <b>bold</b> a<b", "TK_PRIM_PROC:html TK_STRING:'just text\\nmore <b>bold</b> a<b' TK_NEWLINE:1 TK_END"},
        // Input ending where a run would start flushes an empty text.
        {"", "TK_STRING:'' TK_NEWLINE:0 TK_END"},
        {"cost \\${x} $ { }", "TK_PRIM_PROC:html TK_STRING:'cost ${x} $ { }' TK_NEWLINE:0 TK_END"},
        {"<ri <em> <r if> </b>", "TK_PRIM_PROC:html TK_STRING:'<ri <em> <r if> </b>' TK_NEWLINE:0 TK_END"},
        {"'quotes' \"stay\" // text", "TK_PRIM_PROC:html TK_STRING:''quotes' \"stay\" // text' TK_NEWLINE:0 TK_END"},
        // Unclosed "${" in text: the unit ends with end of tokens.
        {"a ${b", "TK_PRIM_PROC:html TK_STRING:'a ' EOF"},
    };
    for (const Case& c : cases) EXPECT_EQ(tpl(c.text), c.tokens) << c.text;
}

TEST(Template, Tags) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        {"<RIF x></Rif>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_IF TK_NAME:x TK_NEWLINE:0 "
                          "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_ENDIF TK_NEWLINE:0 TK_STRING:'' TK_NEWLINE:0 TK_END"},
        {"< vif x>< / vif >", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_IF TK_NAME:x TK_NEWLINE:0 "
                              "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_ENDIF TK_NEWLINE:0 TK_STRING:'' TK_NEWLINE:0 TK_END"},
        // Quotes keep ">" inside the tag; without them it ends the tag.
        {"<rif \"a > b\">", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_IF TK_NAME:a TK_GT TK_NAME:b TK_NEWLINE:0 "
                            "TK_STRING:'' TK_NEWLINE:0 TK_END"},
        {"<rif a > b>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_IF TK_NAME:a TK_NEWLINE:0 "
                        "TK_PRIM_PROC:html TK_STRING:' b>' TK_NEWLINE:0 TK_END"},
        {"<rif a >= 'x>'>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_IF TK_NAME:a TK_GE TK_STRING:'x>' "
                            "TK_NEWLINE:0 TK_STRING:'' TK_NEWLINE:0 TK_END"},
        {"<relse><vloop ; ;></rloop><rforeach k in a></vforeach><rbreak><vcontinue>",
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_ELSE TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_LOOP ';' ';' TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_ENDLOOP TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_FOREACH TK_NAME:k TK_IN TK_NAME:a TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_ENDFOR TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_BREAK TK_NEWLINE:0 "
         "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_CONTINUE TK_NEWLINE:0 TK_STRING:'' TK_NEWLINE:0 TK_END"},
        // A line feed right after the tag word belongs to the tag.
        {"<rloop\n; ;>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_LOOP ';' ';' TK_NEWLINE:1 "
                         "TK_STRING:'' TK_NEWLINE:1 TK_END"},
    };
    for (const Case& c : cases) EXPECT_EQ(tpl(c.text), c.tokens) << c.text;
}

TEST(Template, CodeSections) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        // The put-back line feed keeps the section's line number.
        {"a<ryx x = 1 >b", "TK_PRIM_PROC:html TK_STRING:'a' TK_NEWLINE:0 TK_NAME:x '=' TK_INTEGER:1 TK_NEWLINE:0 "
                           "TK_PRIM_PROC:html TK_STRING:'b' TK_NEWLINE:0 TK_END"},
        {"<VOP\nx\ny>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_NEWLINE:1 TK_NAME:x TK_NEWLINE:2 TK_NAME:y "
                        "TK_NEWLINE:2 TK_STRING:'' TK_NEWLINE:2 TK_END"},
        // Inside a section double quotes only guard ">": the text is code.
        {"<ryx x = \"a\" 'b' >", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_NAME:x '=' TK_NAME:a TK_STRING:'b' "
                                 "TK_NEWLINE:0 TK_STRING:'' TK_NEWLINE:0 TK_END"},
        // The output primitive named in code takes the rest of the line.
        {"<ryx html <i>${v}</i>\n>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_PRIM_HTML:html TK_STRING:'<i>' "
                                     "TK_EXPR_STRING:'v' TK_STRING:'</i>' TK_NEWLINE:1 TK_NEWLINE:1 TK_STRING:'' "
                                     "TK_NEWLINE:1 TK_END"},
        // End of input inside code ends like a file.
        {"a<ryx x = 1", "TK_PRIM_PROC:html TK_STRING:'a' TK_NEWLINE:0 TK_NAME:x '=' TK_INTEGER:1 TK_NEWLINE:1 TK_END"},
        {"<ryx // note > still comment\n>", "TK_PRIM_PROC:html TK_STRING:'' TK_NEWLINE:0 TK_NEWLINE:1 TK_NEWLINE:1 "
                                            "TK_STRING:'' TK_NEWLINE:1 TK_END"},
    };
    for (const Case& c : cases) EXPECT_EQ(tpl(c.text), c.tokens) << c.text;
}

TEST(Template, LineNumbersFollowTheFile) {
    Lexer lexer;
    FakeHost host;
    FakePrims prims;
    EXPECT_EQ(scan(lexer, LexInput::Template, "a\nb\n<rif x\n>\n</rif>", host, &prims),
              "TK_PRIM_PROC:html TK_STRING:'a\\nb\\n' TK_NEWLINE:2 TK_IF TK_NAME:x TK_NEWLINE:3 TK_NEWLINE:3 "
              "TK_PRIM_PROC:html TK_STRING:'\\n' TK_NEWLINE:4 TK_ENDIF TK_NEWLINE:4 TK_STRING:'' TK_NEWLINE:4 TK_END");
    // A well-formed template leaves the mode stack as it found it.
    EXPECT_EQ(lexer.mode(), LexMode::Code);
    EXPECT_EQ(lexer.mode_depth(), 0u);
}

TEST(Template, OutputPrimitiveFallsBackToVprint) {
    FakePrims prims(std::vector<FakePrims::Row>{{"vprint", 0, 3, 3, -1}, {"length", 1, 0, 1, -1}});
    Lexer lexer;
    FakeHost host;
    EXPECT_EQ(scan(lexer, LexInput::Template, "x<ryx vprint a\n>", host, &prims),
              "TK_PRIM_PROC:vprint TK_STRING:'x' TK_NEWLINE:0 TK_PRIM_HTML:vprint TK_STRING:'a' TK_NEWLINE:1 "
              "TK_NEWLINE:1 TK_STRING:'' TK_NEWLINE:1 TK_END");
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_EQ(host.notices[0], "Compiler HTML primitive not found, use alternative(less functionarity).");
    // Found once, kept: the next unit does not look again.
    EXPECT_TRUE(lexer.template_output_known());
    scan(lexer, LexInput::Source, "x", host, &prims);
    EXPECT_EQ(host.notices.size(), 1u);
}

}  // namespace
}  // namespace ox::test

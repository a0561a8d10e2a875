// The kinds that libraries see through the parameter list, the argument
// texts a request builds, and the error page's limit on its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/cgi.h"
#include "launcher/stream.h"
#include "support/test_files.h"

namespace ox {
namespace {

struct Decoded {
    RuntimeContext* context = runtime_context_new();
    ProgramRequest* request = request_new("app.ryx");
    ParamRecord* list = nullptr;

    explicit Decoded(const char* query) {
        list = cgi_new_list(cgi_parse_query(query, nullptr));
        cgi_parse_query(query, list);
        cgi_apply_parameters(context, request, list);
    }
    ~Decoded() {
        cgi_free_list(list);
        request_free(request);
    }
    std::vector<int> kinds() const {
        std::vector<int> out;
        for (const ParamRecord* p = list; p; p = p->next) out.push_back(p->kind);
        return out;
    }
    std::vector<std::string> args() const {
        return std::vector<std::string>(request->args, request->args + request->arg_count);
    }
};

TEST(CgiRequest, KindsOfTheParameterList) {
    Decoded d("RYXFILE=other.ryx&RYXFUNC=show&RYXARG0=x&RYXREF2=Name&name=v&flag&RYXARGNUM=3&NAME=w");
    // the decode buffer first; a referenced parameter carries its argument
    // number above the low four bits, wherever it stands
    EXPECT_EQ(d.kinds(), (std::vector<int>{6, 1, 2, 3, 4, 7 + 16 * 2, 5, 5, 7 + 16 * 2}));
    EXPECT_STREQ(d.request->program_file, "other.ryx");
    EXPECT_STREQ(d.request->function_name, "show");
    EXPECT_EQ(d.args(), (std::vector<std::string>{"\x06x", "", "\x03\x06v\x06w\x04"}));
    const ParamRecord* flag = d.list[0].next->next->next->next->next->next;
    EXPECT_STREQ(flag->name, "flag");
    EXPECT_EQ(flag->value, nullptr);
}

TEST(CgiRequest, RepeatedArgumentsBecomeOneArray) {
    // an encoded container is taken as it is, and stays one element when
    // more values follow
    Decoded d("RYXARG0=%03%06a%04&RYXARG0=b&RYXARG0=%03%06c%04&RYXARG1=");
    EXPECT_EQ(d.args(), (std::vector<std::string>{"\x03\x03\x06" "a\x04\x06" "b\x03\x06" "c\x04\x04", "\x06"}));
}

TEST(CgiRequest, ErrorPageKeepsItsShapeForLongMessages) {
    oxtest::ScratchDir dir;
    std::string path = dir.path() + "/page.html";
    Stream* out = file_stream_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::string method(5000, 'M');
    cgi_error_page(out, kCgiProtocolError, "Unknown method : %s", method.c_str());
    out->release(out);
    std::string page = oxtest::read_file(path);
    EXPECT_LT(page.size(), 2000u);
    EXPECT_NE(page.find("<BR><FONT SIZE=+2>Unknown method : MMMM"), std::string::npos);
    const std::string tail = "</FONT>\n<BR><B><FONT SIZE=+2></FONT></B>\n</BODY>\n</HTML>\n";
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

}  // namespace
}  // namespace ox

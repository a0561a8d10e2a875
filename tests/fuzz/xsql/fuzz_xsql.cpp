// Two units of the query functions over arbitrary bytes. An even first byte
// hands the rest to the query text parser, which must either fail with a
// reason or give items, FROM and keys that are never empty, and whose
// rewritten names still scan. An odd first byte makes the next bytes a field
// layout and the rest a data file, read row by row: every row has one text
// per column, no text is longer than a record, and reading ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stocklib/fncsql_parse.h"
#include "stocklib/fncsql_source.h"

namespace {

using namespace ox::stock::sql;

void check(bool ok) {
    if (!ok) std::abort();
}

void parse(std::string_view text) {
    QueryText q;
    std::string why;
    if (!parse_query(text, q, &why)) {
        check(!why.empty());
        return;
    }
    check(!q.items.empty() && !q.from.empty());
    auto index = [&](std::string_view name) -> int {
        for (size_t k = 0; k < q.items.size(); ++k)
            if (q.items[k].expr == name || q.items[k].alias == name) return static_cast<int>(k);
        return -1;
    };
    for (const SelectItem& it : q.items) {
        check(!it.expr.empty());
        check(it.alias.empty() || is_name(it.alias));
        rewrite_names(it.expr, index);
    }
    rewrite_names(q.where, index);
    for (const OrderKey& k : q.order) check(!k.name.empty());
    for (const RowidTerm& t : q.rowid) check(!t.operand.empty());
}

void read_file(const uint8_t* data, size_t size) {
    if (size < 4) return;
    FileLayout layout;
    size_t fields = data[0] % 5 + 1;
    for (size_t i = 0; i < fields && 1 + i < 4; ++i) {
        FieldLayout f;
        uint8_t b = data[1 + i];
        if (b & 1) f.width = b >> 1 ? b >> 1 : 1;
        else f.separator = static_cast<char>(b >> 1 ? b >> 1 : ',');
        f.escapes = (b & 0x80) != 0;
        layout.fields.push_back(f);
        layout.names.push_back("F" + std::to_string(i));
    }
    layout.skip = data[0] >> 6;
    int fd = ::memfd_create("xsql", 0);
    if (fd < 0) return;
    const uint8_t* body = data + 4;
    size_t n = size - 4;
    check(::write(fd, body, n) == static_cast<ssize_t>(n));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto source = DataFileSource::open(path.c_str(), layout);
    ::close(fd);
    if (!source) return;
    if (data[0] & 0x20) source->set_range(data[1] % (n + 1), data[2] & 1, -1);
    std::vector<std::string> row;
    size_t rows = 0;
    while (source->next(row)) {
        check(row.size() == layout.fields.size() + 1);
        for (const std::string& f : row) check(f.size() <= kMaxRecordBytes);
        check(++rows <= n + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) read_file(data + 1, size - 1);
    else parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}

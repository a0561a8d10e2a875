// objmem_fixture.h - a fresh object memory per test, a root set the test
// controls, and a capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/log.h"
#include "launcher/stream.h"
#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/value.h"

namespace oxtest {

// The values the test keeps alive; the collector sees exactly these roots.
inline std::vector<Value*>& test_roots() {
    static std::vector<Value*> roots;
    return roots;
}

inline void visit_test_roots(ox::RootVisitor visit, void* closure) {
    for (Value* v : test_roots()) visit(v, closure);
}

// Collects log lines in memory for the duration of a test.
class LogCapture {
public:
    explicit LogCapture(int level = 6) : saved_level_(ox::trace_level()), saved_(ox::log_stream()) {
        path_ = "/tmp/oxtest-objmem-log-" + std::to_string(::getpid()) + ".txt";
        stream_ = ox::memory_stream_open(path_.c_str(), "w");
        ox::log_set_stream(stream_);
        ox::set_trace_level(level);
    }
    ~LogCapture() {
        ox::log_set_stream(saved_);
        ox::set_trace_level(saved_level_);
        // An emptied memory stream leaves no file behind when released.
        stream_->rewind(stream_);
        stream_->release(stream_);
    }
    std::string text() const {
        size_t size = 0;
        const char* data = ox::memory_stream_data(stream_, &size);
        return data ? std::string(data, size) : std::string();
    }
    bool contains(const std::string& what) const { return text().find(what) != std::string::npos; }
    int count(const std::string& what) const {
        std::string t = text();
        int n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    }
    void clear() {
        stream_->rewind(stream_);
    }

private:
    int saved_level_;
    Stream* saved_;
    Stream* stream_ = nullptr;
    std::string path_;
};

class ObjmemTest : public ::testing::Test {
protected:
    // Small blocks keep the collections of the stress build cheap.
    static constexpr int kCells = 2000;

    void SetUp() override {
        test_roots().clear();
        ox::init_object_memory(kCells);
        ox::set_root_enumerator(visit_test_roots);
    }
    void TearDown() override {
        while (ox::sticky_level() > 0) ox::sticky_leave();
        test_roots().clear();
    }

    // A new cell that stays alive until the end of the test.
    static Value* rooted(Value* v) {
        test_roots().push_back(v);
        return v;
    }
    static Value* root_new() { return rooted(ox::new_value()); }

    static std::string text_of(const Value* v) {
        int len = 0;
        ox::value_text(v, nullptr, &len);
        if (len < 0) return "<none>";
        std::string s(size_t(len) + 1, '\0');
        ox::value_text(v, s.data(), &len);
        s.resize(size_t(len));
        return s;
    }
};

}  // namespace oxtest

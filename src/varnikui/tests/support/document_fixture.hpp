// A fresh document per test; the allocation count must come back to where it
// started once the document is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"

namespace varnikui::test {

struct DocumentTest : ::testing::Test {
    void SetUp() override {
        live_at_start = alloc_live_count();
        doc = document_create();
        ASSERT_NE(doc, nullptr);
        doc->request_frame = [](UiDocument*, void* user) { ++*static_cast<int*>(user); };
        doc->request_frame_user = &frames;
    }
    void TearDown() override {
        alloc_fail_at(0);
        document_destroy(doc);
        EXPECT_EQ(alloc_live_count(), live_at_start);
    }
    UiNode* element(const std::string& tag) {
        UiNode* n = node_new_element(doc, tag.data(), tag.size());
        EXPECT_NE(n, nullptr);
        return n;
    }
    UiNode* text(const std::string& t) {
        UiNode* n = node_new_text(doc, t.data(), t.size());
        EXPECT_NE(n, nullptr);
        return n;
    }
    UiStatus set(UiNode* n, const std::string& name, const std::string& value) {
        return node_store_attribute(n, name.data(), name.size(), value.data(), value.size());
    }
    std::string attr(const UiNode* n, const std::string& name) {
        size_t length;
        const char* v = get_attribute(n, name.data(), name.size(), &length);
        return v ? std::string(v, length) : std::string("<none>");
    }
    // The text content or form value, "<null>" for a null result.
    static std::string content(UiNode* n) {
        size_t length;
        const char* t = get_text_content(n, &length);
        return t ? std::string(t, length) : "<null>";
    }
    static std::string value(UiNode* n) {
        size_t length;
        const char* t = get_value(n, &length);
        return t ? std::string(t, length) : "<null>";
    }
    // html > body, attached to the document node.
    void attach_root() {
        doc->root = element("html");
        doc->body = element("body");
        ASSERT_EQ(append_child(doc->document_node, doc->root), UI_OK);
        ASSERT_EQ(append_child(doc->root, doc->body), UI_OK);
    }

    UiDocument* doc = nullptr;
    int frames = 0;
    int64_t live_at_start = 0;
};

}  // namespace varnikui::test

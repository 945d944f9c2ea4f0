#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "support/document_fixture.hpp"
#include "support/dump_tree.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;

TEST(Document, CreationSurvivesEveryAllocationFailure) {
    int64_t live = alloc_live_count();
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
        set_last_error("none");
        alloc_fail_at(n);
        UiDocument* doc = document_create();
        alloc_fail_at(0);
        if (doc) {
            EXPECT_EQ(doc->document_node->kind, NODE_DOCUMENT);
            EXPECT_EQ(doc->document_node->tag_id, -1);
            EXPECT_EQ(doc->document_node->document, doc);
            EXPECT_STREQ(atom_str(&doc->atoms, doc->atom_dir), "dir");
            EXPECT_EQ(document_root(doc), nullptr);
            document_destroy(doc);
            break;
        }
        ++failures;
        EXPECT_STREQ(last_error(), "out of memory") << n;
        EXPECT_EQ(alloc_live_count(), live) << n;
    }
    EXPECT_GE(failures, 3);
    EXPECT_EQ(alloc_live_count(), live);
    document_destroy(nullptr);
    EXPECT_EQ(document_root(nullptr), nullptr);
}

TEST_F(DocumentTest, DestroyReleasesDetachedNodesToo) {
    attach_root();
    UiNode* loose = element("div");
    set(loose, "class", "a b c");
    set(loose, "title", std::string(300, 'x'));
    append_child(loose, text("never attached"));
    append_child(doc->body, text("inside"));
    UiNode* waiting = element("p");
    set(waiting, "id", "w");
    append_child(doc->body, waiting);
    doc->dispatch_depth = 1;
    node_remove(waiting);
    EXPECT_EQ(doc->deferred_free, waiting);
    EXPECT_EQ(doc->live_nodes, 6u);
    // TearDown checks that every allocation is returned.
}

TEST_F(DocumentTest, ScratchGrowsByDoublingAndKeepsTheOldBufferOnFailure) {
    struct Step {
        size_t request;
        uint64_t capacity;
    };
    for (Step s : {Step{1, 256}, Step{256, 256}, Step{257, 512}, Step{3000, 4096}, Step{10, 4096}}) {
        ASSERT_NE(document_scratch_reserve(doc, s.request), nullptr);
        EXPECT_EQ(doc->scratch_capacity, s.capacity) << s.request;
    }
    char* old = doc->scratch;
    std::strcpy(old, "kept");
    alloc_fail_at(1);
    set_last_error("none");
    EXPECT_EQ(document_scratch_reserve(doc, 5000), nullptr);
    EXPECT_STREQ(last_error(), "out of memory");
    EXPECT_EQ(doc->scratch, old);
    EXPECT_EQ(doc->scratch_capacity, 4096u);
    EXPECT_STREQ(doc->scratch, "kept");
}

TEST_F(DocumentTest, MediaFlagsRestyleTheRootOnlyOnChange) {
    attach_root();
    doc->root->dirty = 0;
    set_media_flags(doc, 1, 0);
    EXPECT_EQ(doc->dark, 1);
    EXPECT_EQ(doc->root->dirty & UI_DIRTY_RESTYLE, UI_DIRTY_RESTYLE);
    doc->root->dirty = 0;
    int before = frames;
    set_media_flags(doc, 5, 0);  // still dark, still fine pointer
    EXPECT_EQ(doc->root->dirty, 0);
    EXPECT_EQ(frames, before);
    set_media_flags(doc, 1, 7);
    EXPECT_EQ(doc->coarse_pointer, 1);
    EXPECT_NE(doc->root->dirty, 0);
    set_media_flags(nullptr, 1, 1);
}

TEST_F(DocumentTest, WindowActivityTogglesTheRootClassAndClosesPopups) {
    attach_root();
    doc->select_popup = doc->body;
    doc->tooltip = doc->body;
    document_set_window_active(doc, 0);
    EXPECT_EQ(attr(doc->root, "class"), "ui-window-inactive");
    EXPECT_EQ(doc->window_inactive, 1);
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(doc->tooltip, nullptr);
    document_set_window_active(doc, 0);
    EXPECT_EQ(doc->root->class_count, 1);
    document_set_window_active(doc, 1);
    EXPECT_EQ(attr(doc->root, "class"), "");
    EXPECT_EQ(doc->root->class_count, 0);
    document_set_window_active(nullptr, 0);
}

TEST_F(DocumentTest, ContentReplacementEmptiesTheDocument) {
    attach_root();
    append_child(doc->body, text("old"));
    doc->document_node->dirty = 0;
    doc->hover = doc->body;
    doc->pressed = doc->body;
    int before = frames;
    document_clear_content(doc);
    EXPECT_EQ(doc->document_node->first_child, nullptr);
    EXPECT_EQ(doc->document_node->last_child, nullptr);
    EXPECT_EQ(doc->root, nullptr);
    EXPECT_EQ(doc->body, nullptr);
    EXPECT_EQ(doc->hover, nullptr);
    EXPECT_EQ(doc->pressed, nullptr);
    EXPECT_EQ(doc->document_node->dirty, 7);
    EXPECT_EQ(doc->restyled, 1);
    EXPECT_EQ(frames, before + 1);
    EXPECT_EQ(doc->live_nodes, 0u);
    EXPECT_EQ(test::dump_tree(doc->document_node), "#document\n");
}

TEST_F(DocumentTest, ContentReplacementDuringDispatchDefersTheFree) {
    attach_root();
    UiNode* old_root = doc->root;
    doc->dispatch_depth = 1;
    document_clear_content(doc);
    EXPECT_EQ(doc->deferred_free, old_root);
    EXPECT_EQ(old_root->deferred, 1);
    EXPECT_EQ(old_root->first_child->tag_id, TAG_BODY);  // still readable
    EXPECT_EQ(doc->live_nodes, 2u);
    doc->root = element("html");
    append_child(doc->document_node, doc->root);
    doc->window_inactive = 1;
    document_apply_window_class(doc);
    EXPECT_TRUE(class_has(doc->root, "ui-window-inactive", 18));
    doc->dispatch_depth = 0;
    document_free_deferred(doc);
    EXPECT_EQ(doc->deferred_free, nullptr);
    EXPECT_EQ(doc->live_nodes, 1u);
}

TEST(LastError, IsCutAt255BytesAndKeptPerThread) {
    std::string long_text(400, 'e');
    set_last_error("%s", long_text.c_str());
    EXPECT_EQ(std::strlen(last_error()), 255u);
    set_last_error("image_set: cannot parse SVG '%.*s'", 3, "iconic");
    std::string seen_elsewhere = "unset";
    std::thread other([&] {
        seen_elsewhere = last_error();
        set_last_error("other thread");
    });
    other.join();
    EXPECT_EQ(seen_elsewhere, "");
    EXPECT_STREQ(last_error(), "image_set: cannot parse SVG 'ico'");
}

}  // namespace
}  // namespace varnikui

/*
 * Checks the registry of font families: how a request reaches the host's hook, how names are
 * matched, and what a full table or a failed allocation leaves behind. The registry is shared by
 * all the tests here, so the fixture clears it before and after each one. A test's calls reach the
 * fixture through the hook's user pointer.
 */
#include <gtest/gtest.h>

#include "support/font_registry.hpp"
#include "support/names.hpp"

#include <string>

#include "core/alloc.hpp"
#include "text/font_faces.hpp"

namespace varnikui {
namespace {

struct FontFacesTest : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() { test::clear_font_face_registry(); }
    static FontFace* hook(const char* family, size_t length, const char* source, size_t source_length,
                          void* user) {
        auto* self = static_cast<FontFacesTest*>(user);
        ++self->hook_calls;
        // Neither argument is read past its length; joining them lets one comparison check both
        // texts and both lengths.
        self->last = std::string(family, length) + "|" + std::string(source, source_length);
        return nullptr;
    }
    int hook_calls = 0;
    std::string last;
};

TEST_F(FontFacesTest, RequestCallsTheHookOncePerFamily) {
    FontFaceRegistry& r = font_face_registry();
    r.request_hook = hook;
    r.request_user = this;
    EXPECT_EQ(font_face_request("Noto Sans", 9, "url(a.ttf)", 10), nullptr);  // the hook's answer
    EXPECT_EQ(last, "Noto Sans|url(a.ttf)");
    // Differs in case and source, yet finds the recorded entry: the hook stays at one call and the
    // first spelling is kept.
    FontFace* again = font_face_request("NOTO SANS", 9, "x", 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_STREQ(again->family, "Noto Sans");
    EXPECT_TRUE(again->requested);
    // Starts nonzero to show that the call itself writes 0 when the family has no data.
    size_t size = 7;
    EXPECT_EQ(font_face_data("noto sans", 9, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(font_face_generation(), 0u);
}

TEST_F(FontFacesTest, The33rdFamilyIsNotRecorded) {
    for (int i = 0; i < 32; ++i) {
        std::string name = test::numbered("family", i);
        ASSERT_NE(font_face_request(name.data(), name.size(), "", 0), nullptr) << i;
    }
    EXPECT_EQ(font_face_request("one more", 8, "", 0), nullptr);
    EXPECT_EQ(font_face_find("one more", 8, false), nullptr);
    EXPECT_EQ(font_face_registry().face_count, 32);
    EXPECT_NE(font_face_find("FAMILY31", 8, false), nullptr);
    ASSERT_NE(font_face_find("family3", 7, true), nullptr);  // found whole, not as a prefix
    EXPECT_STREQ(font_face_find("family3", 7, false)->family, "family3");
}

TEST_F(FontFacesTest, FailedCopyAddsNothing) {
    // The failing allocation is the copy of the name; the entry must not be counted without it.
    alloc_fail_at(1);
    EXPECT_EQ(font_face_find("Serif", 5, true), nullptr);
    EXPECT_EQ(font_face_registry().face_count, 0);
    // An empty name is a family like another. It lands in slot 0, so the failed add above used up
    // no slot.
    EXPECT_NE(font_face_find("", 0, true), nullptr);
    EXPECT_EQ(font_face_find("", 0, false), &font_face_registry().faces[0]);
}

}  // namespace
}  // namespace varnikui

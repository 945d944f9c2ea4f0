#include <gtest/gtest.h>

#include "support/names.hpp"

#include <string>

#include "core/alloc.hpp"
#include "core/atoms.hpp"
#include "core/name_table.hpp"
#include "dom/tags.hpp"

namespace varnikui {
namespace {

struct AtomsTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(atom_table_init(&table)); }
    void TearDown() override { atom_table_free(&table); }
    Atom intern(const std::string& s) { return atom_intern(&table, s.data(), s.size()); }
    AtomTable table;
};

TEST_F(AtomsTest, TablesDoubleExactlyWhenThe128thTextArrives) {
    for (int i = 1; i <= 126; ++i) ASSERT_NE(intern(test::numbered("t", i)), 0u);
    struct Step {
        int text;
        uint32_t slots, capacity;
    };
    for (Step s : {Step{127, 256, 128}, Step{128, 512, 256}, Step{129, 512, 256}}) {
        Atom a = intern(test::numbered("t", s.text));
        EXPECT_EQ(a, static_cast<Atom>(s.text)) << s.text;
        EXPECT_EQ(table.slot_count, s.slots) << s.text;
        EXPECT_EQ(table.entry_capacity, s.capacity) << s.text;
    }
    // Every earlier atom is still found after the rehash.
    for (int i = 1; i <= 129; ++i) {
        std::string s = test::numbered("t", i);
        EXPECT_EQ(atom_find(&table, s.data(), s.size()), static_cast<Atom>(i));
        EXPECT_EQ(atom_str(&table, i), s);
    }
}

TEST_F(AtomsTest, EmptyTextAndCaseRules) {
    EXPECT_EQ(atom_intern(&table, "", 0), 0u);
    EXPECT_EQ(atom_find(&table, "x", 0), 0u);
    EXPECT_STREQ(atom_str(&table, 0), "");
    EXPECT_STREQ(atom_str(&table, 999), "");
    EXPECT_EQ(atom_len(&table, 999), 0u);
    Atom div = intern("div");
    EXPECT_EQ(atom_intern_lower(&table, "DIV", 3), div);
    EXPECT_NE(intern("DIV"), div);
    EXPECT_EQ(atom_find(&table, "nope", 4), 0u);
    EXPECT_EQ(table.count, 3u);  // finding never inserts

    std::string upper(100, 'Q'), lower(100, 'q');
    Atom a = atom_intern_lower(&table, upper.data(), upper.size());
    EXPECT_EQ(atom_find(&table, lower.data(), lower.size()), a);
    EXPECT_EQ(atom_find_lower(&table, upper.data(), upper.size()), a);
    EXPECT_EQ(atom_len(&table, a), 100u);
}

TEST_F(AtomsTest, FailedGrowthLeavesTheTableUsable) {
    for (int i = 1; i <= 127; ++i) intern(test::numbered("t", i));
    // 1: slot array, 2: entry array.
    alloc_fail_at(1);
    EXPECT_EQ(intern("new"), 0u);
    EXPECT_EQ(table.slot_count, 256u);
    alloc_fail_at(2);
    EXPECT_EQ(intern("new"), 0u);
    EXPECT_EQ(table.slot_count, 512u);  // a completed slot growth stays
    EXPECT_EQ(table.entry_capacity, 128u);
    EXPECT_EQ(table.count, 128u);
    EXPECT_EQ(atom_find(&table, "new", 3), 0u);
    EXPECT_EQ(intern("new"), 128u);
    EXPECT_EQ(atom_find(&table, "t5", 2), 5u);
}

TEST(AtomHash, IsFnv1a) {
    EXPECT_EQ(atom_hash("", 0), 2166136261u);
    EXPECT_EQ(atom_hash("a", 1), 0xE40C292Cu);
}

TEST(TextEqualsCi, Cases) {
    struct Case {
        const char* text;
        size_t length;
        const char* name;
        bool equal;
    };
    for (Case c : {Case{"Solid", 5, "solid", true}, Case{"sol", 3, "solid", false},
                   Case{"solids", 6, "solid", false}, Case{"so\0id", 5, "solid", false},
                   Case{"", 0, "", true}, Case{"AUTO", 4, "auto", true}})
        EXPECT_EQ(text_equals_ci(c.text, c.length, c.name), c.equal) << c.text;
}

TEST(Tags, LookupAndFlags) {
    EXPECT_EQ(html_tag_lookup("TD", 2), -1);
    EXPECT_EQ(html_tag_lookup("td", 2), 37);
    EXPECT_EQ(html_tag_lookup("a", 1), 0);
    EXPECT_EQ(html_tag_lookup("ul", 2), 44);
    EXPECT_EQ(html_tag_lookup("h", 1), -1);
    EXPECT_EQ(html_tag_lookup("colgroup", 8), 6);
    EXPECT_EQ(html_tag_lookup("col", 3), 5);
    EXPECT_EQ(tag_flags(-1), 0);
    EXPECT_EQ(tag_flags(45), 0);
    EXPECT_EQ(tag_flags(TAG_IMG), 1);
    EXPECT_EQ(tag_flags(TAG_META), 9);
    EXPECT_EQ(tag_flags(TAG_STYLE), 10);
    EXPECT_EQ(tag_flags(TAG_TEXTAREA), 4);
    EXPECT_EQ(tag_flags(TAG_TITLE), 12);
    EXPECT_EQ(tag_flags(TAG_DIV), 0);
}

TEST(NameTable, ShorterNameSortsFirst) {
    const NameEntry table[] = {{"ab", 1}, {"abc", 2}, {"b", 3}};
    EXPECT_EQ(name_table_lookup(table, 3, "ab", 2), 1);
    EXPECT_EQ(name_table_lookup(table, 3, "abc", 3), 2);
    EXPECT_EQ(name_table_lookup(table, 3, "b", 1), 3);
    EXPECT_EQ(name_table_lookup(table, 3, "a", 1), -1);
    EXPECT_EQ(name_table_lookup(table, 3, "abcd", 4), -1);
    EXPECT_EQ(name_table_lookup(table, 0, "ab", 2), -1);
}

}  // namespace
}  // namespace varnikui

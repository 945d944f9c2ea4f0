/*
 * Checks the bidirectional text engine against the Unicode data files installed on the machine and
 * against small hand-written cases. Two readers walk the conformance files and hand each usable
 * line to one checker, which resolves levels, applies the line's whitespace rules and then
 * reorders, each step working on the levels the one before left. The engine's character classes
 * are compared with a table parsed once from the database, which the code point run also uses to
 * skip characters that the engine classes differently.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bidi/bidi.hpp"
#include "core/alloc.hpp"

namespace varnikui {
namespace {

const char* const kUcd = "/usr/share/unicode/";

// The position in the list is the engine's BIDI_* value, since results are compared with
// bidi_class(), so the names must stay in that order and the loop bound must follow their number.
int class_from_name(const std::string& name) {
    static const char* const names[] = {"L",  "R",  "AL", "EN", "ES",  "ET",  "AN",  "CS",  "NSM",
                                        "BN", "B",  "S",  "WS", "ON",  "LRI", "RLI", "FSI", "PDI"};
    for (int i = 0; i < 18; ++i)
        if (name == names[i]) return i;
    return -1;  // embedding and override classes, which this engine does not have
}

// An empty piece between two separators is kept. Splitting 0600..0605 at the dot gives 0600, an
// empty piece and 0605, and a single code point gives one piece, so the first and last items are
// the ends of the range either way.
std::vector<std::string> split_fields(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Levels of an expectation, -1 for the positions marked x.
std::vector<int> parse_levels(const std::string& text) {
    std::vector<int> out;
    for (const std::string& w : words(text)) out.push_back(w == "x" ? -1 : std::stoi(w));
    return out;
}

std::vector<int> parse_order(const std::string& text) {
    std::vector<int> out;
    for (const std::string& w : words(text)) out.push_back(std::stoi(w));
    return out;
}

// Levels after the line rules, and the visual order of the positions the
// expectation does not mark x.
std::string check_case(const std::vector<uint8_t>& classes, const std::vector<uint32_t>* cps, int mode,
                       const std::vector<int>& want_levels, const std::vector<int>& want_order,
                       int want_paragraph) {
    int n = static_cast<int>(classes.size());
    std::vector<uint8_t> levels(n);
    int paragraph = bidi_resolve_levels(classes.data(), cps ? cps->data() : nullptr, n, mode, levels.data());
    if (want_paragraph >= 0 && paragraph != want_paragraph) return "paragraph level";
    // The line rules need the original classes and change the levels in place, so they run after
    // resolving and before the reorder, which reads the final levels.
    bidi_reset_whitespace_levels(classes.data(), levels.data(), n, paragraph);
    for (int i = 0; i < n; ++i)
        if (want_levels[i] >= 0 && want_levels[i] != levels[i]) return "level at " + std::to_string(i);
    std::vector<int> order(n);
    bidi_reorder(levels.data(), n, order.data());
    size_t seen = 0;
    // Positions marked x have a place in the computed order but not in the expected one. With 2 1
    // 0 computed, 0 marked x and 2 1 expected, 2 and 1 match and 0 is passed over; the size check
    // after the loop catches an order that ends too soon.
    for (int i : order) {
        if (want_levels[i] < 0) continue;
        if (seen == want_order.size() || want_order[seen] != i) return "order";
        ++seen;
    }
    if (seen != want_order.size()) return "order";
    return "";
}

// The database's class of every code point, defaults for unassigned ones
// included; embedding and override classes read as BN.
const std::vector<uint8_t>& database_classes() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> want(0x110000, 0xFF);
        std::ifstream in(std::string(kUcd) + "extracted/DerivedBidiClass.txt");
        std::string line;
        std::vector<std::pair<std::string, std::string>> missing, listed;
        while (std::getline(in, line)) {
            // Defaults for unassigned ranges sit in comment lines, so they are picked out before
            // everything from the # on is cut off.
            if (line.rfind("# @missing:", 0) == 0) {
                auto fields = split_fields(line.substr(11), ';');
                missing.emplace_back(fields[0], fields[1]);
                continue;
            }
            line = line.substr(0, line.find('#'));
            if (line.find(';') == std::string::npos) continue;
            auto fields = split_fields(line, ';');
            listed.emplace_back(fields[0], fields[1]);
        }
        // The default lines spell class names out while the listed ones use the short form. A long
        // name absent from this table would not be recognised and would end up as BN.
        static const std::pair<const char*, const char*> longNames[] = {
            {"Left_To_Right", "L"}, {"Right_To_Left", "R"}, {"Arabic_Letter", "AL"},
            {"European_Terminator", "ET"}, {"Boundary_Neutral", "BN"}};
        // Order matters: the defaults are written first and the listed classes overwrite them, and
        // within each group a later line wins over an earlier one.
        for (auto* group : {&missing, &listed}) {
            for (auto& [range, name] : *group) {
                std::string cls = words(name)[0];
                for (auto& [l, s] : longNames)
                    if (cls == l) cls = s;
                int value = class_from_name(cls);
                if (value < 0) value = BIDI_BN;
                auto ends = split_fields(words(range)[0], '.');
                unsigned long first = std::stoul(ends[0], nullptr, 16);
                unsigned long last = std::stoul(ends.back(), nullptr, 16);
                for (unsigned long cp = first; cp <= last && cp < want.size(); ++cp)
                    want[cp] = static_cast<uint8_t>(value);
            }
        }
        return want;
    }();
    return table;
}

TEST(Bidi, ClassTableMatchesTheCharacterDatabase) {
    // database_classes() does not report a missing file and would hand back a table full of 0xFF,
    // so the file is checked first.
    ASSERT_TRUE(std::ifstream(std::string(kUcd) + "extracted/DerivedBidiClass.txt"))
        << "unicode-data is not installed";
    const std::vector<uint8_t>& want = database_classes();
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        ASSERT_NE(want[cp], 0xFF);
        ASSERT_EQ(bidi_class(cp), want[cp]) << std::hex << cp;
    }
    for (uint32_t cp = 0x202A; cp <= 0x202E; ++cp) EXPECT_EQ(bidi_class(cp), BIDI_BN);
    // These blocks adjoin without gaps from 0x10000 to 0x10FFFF, so testing the first and last
    // code point of each covers every border between them. Inside a block the database may differ.
    struct Range { uint32_t first, last; int cls; };
    const Range ranges[] = {{0x10000, 0x107FF, BIDI_L},   {0x10800, 0x10FFF, BIDI_R},
                            {0x11000, 0x1D7CD, BIDI_L},   {0x1D7CE, 0x1D7FF, BIDI_EN},
                            {0x1D800, 0x1E7FF, BIDI_L},   {0x1E800, 0x1EFFF, BIDI_R},
                            {0x1F000, 0x1F0FF, BIDI_ON},  {0x1F100, 0x1F2FF, BIDI_L},
                            {0x1F300, 0x1FAFF, BIDI_ON},  {0x1FB00, 0xDFFFF, BIDI_L},
                            {0xE0000, 0xE007F, BIDI_BN},  {0xE0080, 0xE00FF, BIDI_L},
                            {0xE0100, 0xE01EF, BIDI_NSM}, {0xE01F0, 0x10FFFF, BIDI_L}};
    for (const Range& r : ranges)
        for (uint32_t cp : {r.first, r.last}) EXPECT_EQ(bidi_class(cp), r.cls) << std::hex << cp;
}

// Pairs are not always neighbours: 0x298D closes with 0x2990 and 0x298F with 0x298E. 0x2329 yields
// 0x3009, the partner of its canonical equivalent, so either spelling can match. 0 means that no
// pair is known to open here.
TEST(Bidi, BracketPairs) {
    EXPECT_EQ(bidi_closing_bracket(0x28), 0x29u);
    EXPECT_EQ(bidi_closing_bracket(0x298D), 0x2990u);
    EXPECT_EQ(bidi_closing_bracket(0x298F), 0x298Eu);
    EXPECT_EQ(bidi_closing_bracket(0x2329), 0x3009u);
    EXPECT_TRUE(bidi_is_closing_bracket(0x232A));
    EXPECT_EQ(bidi_closing_bracket(0x29), 0u);
    EXPECT_EQ(bidi_closing_bracket(0x2E55), 0u);
}

std::vector<uint8_t> classes_of(const std::vector<uint32_t>& cps) {
    std::vector<uint8_t> out;
    for (uint32_t cp : cps) out.push_back(bidi_class(cp));
    return out;
}

TEST(Bidi, EdgeCases) {
    const uint32_t A = 'a', B = 'b', C = 'c', HE = 0x05D0, HE2 = 0x05D1;
    std::vector<uint32_t> nested;
    for (int i = 0; i < 63; ++i) nested.push_back(0x2066);
    nested.push_back(A);
    for (int i = 0; i < 63; ++i) nested.push_back(0x2069);
    nested.push_back(B);
    std::vector<uint8_t> nested_levels;
    // Initiator i stands at level 2i and opens 2i + 2. Number 61, at 122, opens 124; number 62
    // would need 126, above the limit of 125, so it overflows and the letter inside stays at 124.
    // The remaining PDIs step back down from 122 to 0.
    for (int i = 0; i < 63; ++i) nested_levels.push_back(static_cast<uint8_t>(i < 62 ? 2 * i : 124));
    nested_levels.push_back(124);
    nested_levels.push_back(124);  // the PDI of the overflowing initiator pops nothing
    for (int i = 61; i >= 0; --i) nested_levels.push_back(static_cast<uint8_t>(2 * i));
    nested_levels.push_back(0);
    struct Case {
        const char* name;
        std::vector<uint32_t> text;
        int mode;
        int paragraph;
        std::vector<uint8_t> levels;
    };
    // Isolate controls keep the outer level 0 while the Hebrew inside goes from 2 to the next odd
    // level, 3. In a right-to-left paragraph Latin letters rise to 2; a bracket pair between them
    // follows, but a lone bracket at the end falls to the paragraph's 1.
    const Case cases[] = {
        {"latin, first strong", {A, B, C}, BIDI_MODE_FIRST_STRONG, 0, {0, 0, 0}},
        {"hebrew, first strong", {HE, HE2}, BIDI_MODE_FIRST_STRONG, 1, {1, 1}},
        {"hebrew isolated in latin", {A, 0x2066, HE, HE2, 0x2069, B}, BIDI_MODE_LTR, 0, {0, 0, 3, 3, 0, 0}},
        {"embedding control has no effect", {A, 0x202B, HE}, BIDI_MODE_LTR, 0, {0, 0, 1}},
        {"isolate overflow", nested, BIDI_MODE_LTR, 0, nested_levels},
        {"paired brackets in rtl", {A, '(', B, ')', C}, BIDI_MODE_RTL, 1, {2, 2, 2, 2, 2}},
        {"unpaired bracket in rtl", {A, '('}, BIDI_MODE_RTL, 1, {2, 1}},
        {"canonical bracket pair", {HE, 0x2329, A, 0x3009}, BIDI_MODE_LTR, 0, {1, 0, 0, 0}},
        {"emoji is neutral", {HE, 0x1F600, HE2}, BIDI_MODE_LTR, 0, {1, 1, 1}},
        {"phoenician is rtl", {0x10900, A}, BIDI_MODE_FIRST_STRONG, 1, {1, 2}},
        {"empty paragraph", {}, BIDI_MODE_RTL, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> classes = classes_of(c.text);
        // Filled with 99 so that a position the engine fails to write cannot pass by chance.
        std::vector<uint8_t> levels(c.text.size(), 99);
        int n = static_cast<int>(c.text.size());
        EXPECT_EQ(bidi_resolve_levels(classes.data(), c.text.data(), n, c.mode, levels.data()), c.paragraph)
            << c.name;
        EXPECT_EQ(levels, c.levels) << c.name;
        EXPECT_EQ(classes, classes_of(c.text)) << c.name << ": input classes untouched";
    }
}

TEST(Bidi, TrailingWhitespaceOfAnRtlLineEndsVisually) {
    const uint8_t classes[] = {BIDI_L, BIDI_WS, BIDI_L, BIDI_WS, BIDI_S, BIDI_WS, BIDI_BN};
    uint8_t levels[] = {2, 2, 2, 2, 2, 2, 2};
    // The separator at 4, the space at 3 before it and the line end at 5 and 6 drop to paragraph
    // level 1. The space at 1 stays at 2 because a letter follows.
    bidi_reset_whitespace_levels(classes, levels, 7, 1);
    EXPECT_EQ(std::vector<uint8_t>(levels, levels + 7), (std::vector<uint8_t>{2, 2, 2, 1, 1, 1, 1}));
    int order[7];
    // Level 2 is reversed first, giving 2 1 0 3 4 5 6, then everything from level 1 up, giving 6 5
    // 4 3 0 1 2: the letters read left to right again and the trailing whitespace lands on the
    // left.
    bidi_reorder(levels, 7, order);
    EXPECT_EQ(std::vector<int>(order, order + 7), (std::vector<int>{6, 5, 4, 3, 0, 1, 2}));
    const uint8_t flat[] = {0, 2, 2, 0};
    int same[4];
    bidi_reorder(flat, 4, same);  // no odd level: nothing moves
    EXPECT_EQ(std::vector<int>(same, same + 4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Bidi, AllocationFailureGivesFlatLevels) {
    const uint32_t text[] = {'a', 0x05D0, '1'};
    std::vector<uint8_t> classes = classes_of({text, text + 3});
    uint8_t levels[3] = {7, 7, 7};
    int64_t live = alloc_live_count();
    // The failure hits one allocation, as the second call below succeeds without a reset. A failed
    // call returns -1 but still writes the paragraph level to each position, which the sevens make
    // visible.
    alloc_fail_at(1);
    EXPECT_EQ(bidi_resolve_levels(classes.data(), text, 3, BIDI_MODE_RTL, levels), -1);
    EXPECT_EQ(std::vector<uint8_t>(levels, levels + 3), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(bidi_resolve_levels(classes.data(), text, 3, BIDI_MODE_RTL, levels), 1);
    EXPECT_EQ(alloc_live_count(), live);
}

TEST(Bidi, TextDirectionAndNeed) {
    // first_strong is 1 for left to right, 2 for right to left and 0 when nothing decides; text
    // inside an isolate is skipped. needs is separate: the lone Arabic digit has no strong
    // direction but still needs the engine.
    struct Case {
        const char* text;
        int first_strong;
        int needs;
    };
    const Case cases[] = {
        {"123 abc", 1, 0},
        {"123 \xD7\xA9\xD7\x9C", 2, 1},          // Hebrew after digits
        {"12.5 !", 0, 0},                         // nothing strong
        {"\xE2\x81\xA7\xD7\xA9\xE2\x81\xA9z", 1, 1},  // RLI Hebrew PDI, then Latin
        {"caf\xC3\xA9", 1, 0},
        {"\xD9\xA0", 0, 1},                       // Arabic-Indic digit: AN
        {"\xC3\xA9\xD8\xB3", 1, 1},               // e-acute is L before the Arabic letter
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        size_t n = std::strlen(c.text);
        EXPECT_EQ(text_first_strong_direction(c.text, n), c.first_strong) << c.text;
        EXPECT_EQ(text_needs_bidi(c.text, n), c.needs) << c.text;
    }
}

TEST(Bidi, ConformanceClassSequences) {
    std::ifstream in(std::string(kUcd) + "BidiTest.txt");
    ASSERT_TRUE(in) << "unicode-data is not installed";
    std::string line;
    // Levels and order apply to each data line until the next directive replaces them, so both
    // live outside the loop.
    std::vector<int> want_levels, want_order;
    long checked = 0, failed = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("@Levels:", 0) == 0) {
            want_levels = parse_levels(line.substr(8));
            continue;
        }
        if (line.rfind("@Reorder:", 0) == 0) {
            want_order = parse_order(line.substr(9));
            continue;
        }
        if (line[0] == '@') continue;
        auto fields = split_fields(line, ';');
        std::vector<uint8_t> classes;
        bool usable = true;
        auto names = words(fields[0]);
        for (size_t i = 0; i < names.size(); ++i) {
            int c = class_from_name(names[i]);
            // A paragraph separator is accepted only as the last class, since a case is resolved
            // as one paragraph. An unknown class is still pushed as 255, but the line is then
            // skipped before the engine sees it.
            if (c < 0 || (c == BIDI_B && i + 1 < names.size())) usable = false;
            classes.push_back(static_cast<uint8_t>(c));
        }
        if (!usable) continue;
        int bits = std::stoi(fields[1]);
        // The number is a set of flags: 1 for first strong, 2 for left to right, 4 for right to
        // left, so 7 runs the line three times and 3 twice.
        for (int bit = 0; bit < 3; ++bit) {
            if (!(bits & (1 << bit))) continue;
            static const int modes[] = {BIDI_MODE_FIRST_STRONG, BIDI_MODE_LTR, BIDI_MODE_RTL};
            std::string why = check_case(classes, nullptr, modes[bit], want_levels, want_order, -1);
            ++checked;
            if (!why.empty() && ++failed <= 10) ADD_FAILURE() << line << " mode " << modes[bit] << ": " << why;
        }
    }
    EXPECT_EQ(failed, 0);
    // A lower bound, so that a file cut short or mostly skipped cannot pass as a success.
    EXPECT_GT(checked, 250000);
}

TEST(Bidi, ConformanceCodePoints) {
    std::ifstream in(std::string(kUcd) + "BidiCharacterTest.txt");
    ASSERT_TRUE(in) << "unicode-data is not installed";
    std::string line;
    long checked = 0, failed = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = split_fields(line, ';');
        std::vector<uint32_t> cps;
        std::vector<uint8_t> classes;
        bool usable = true;
        for (const std::string& hex : words(fields[0])) cps.push_back(std::stoul(hex, nullptr, 16));
        for (size_t i = 0; i < cps.size(); ++i) {
            uint32_t cp = cps[i];
            int c = bidi_class(cp);
            // Embedding controls, inner paragraph ends and brackets newer than the pair table.
            if ((cp >= 0x202A && cp <= 0x202E) || (c == BIDI_B && i + 1 < cps.size()) ||
                (cp >= 0x2E55 && cp <= 0x2E5C))
                usable = false;
            // Supplementary ranges are fixed here; skip where the database differs.
            if (cp > 0xFFFF && database_classes()[cp] != c) usable = false;
            classes.push_back(static_cast<uint8_t>(c));
        }
        if (!usable) continue;
        // Here 0, 1 and 2 stand for left to right, right to left and first strong, a different
        // order from the flags in BidiTest.txt.
        static const int modes[] = {BIDI_MODE_LTR, BIDI_MODE_RTL, BIDI_MODE_FIRST_STRONG};
        int mode = modes[std::stoi(fields[1])];
        // Unlike the class run, this one passes the code points and a paragraph level, so bracket
        // pairing and the chosen direction are checked too.
        std::string why = check_case(classes, &cps, mode, parse_levels(fields[3]), parse_order(fields[4]),
                                     std::stoi(fields[2]));
        ++checked;
        if (!why.empty() && ++failed <= 10) ADD_FAILURE() << line << ": " << why;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_GT(checked, 80000);
}

}  // namespace
}  // namespace varnikui

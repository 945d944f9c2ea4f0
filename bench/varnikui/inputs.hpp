// The benchmark inputs both the engine and its peer read: the settings page,
// the seeded document of about 10 000 nodes and a long mixed-direction
// paragraph; all made the same way every run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace varnikui_bench {

// Ends the whole process with status 1, so no later benchmark runs. Because it never returns, a
// caller may use the checked value straight after the test without a return of its own.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "bench_varnikui: %s\n", what);
    std::exit(1);
}

// The engine's hostile test pages, in the order the benches that walk them print.
inline constexpr const char* HOSTILE_PAGES[] = {
    "descendant_backtrack.bin", "sibling_backtrack.bin", "has_nested.bin", "has_sibling.bin", "var_expansion.bin",
    "nested_grid.bin", "nested_flex_column.bin", "many_attributes.html", "overlong_space_inline_block.bin",
    "overlong_space_table_cell.html", "positioned_700_siblings.bin", "inline_run_past_256.html",
    "supports_not.css", "supports_parens.css", "long_var.css", "var_expansion.css", "filter_blur_1e9_crash.bin",
    "zebra_links_2000.bin", "table_70_columns.html", "input_8k_value_click.html",
    "fuzz_slow_custom_properties_settings.bin"};

// Binary mode keeps NUL bytes and line ends as they are, which matters for inputs that hold a
// sheet, a NUL and a page. A file that cannot be opened gives an empty string, the same as an
// empty file, so callers test empty().
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Nested lists, paragraphs with spans and links, a 40 x 10 table and about
// 200 class, descendant and attribute rules; the same document every run.
inline void generated_document(std::string* html, std::string* css, int font_px = 14) {
    // The seed is fixed, and every random choice below draws from this one generator. A draw
    // added, dropped or moved changes all the text and classes after it, and figures taken earlier
    // no longer compare.
    std::mt19937 random(20261216);
    // Gives 0 to n - 1; n must be positive. The plain remainder avoids the standard distributions,
    // whose results may differ from one library to another.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "sigma"};
    // Takes one draw per word, so changing a count also shifts the stream for everything that
    // follows.
    auto sentence = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += std::string(i ? " " : "") + words[pick(10)];
        return s;
    };
    std::string h = "<!DOCTYPE html><html><head><title>bench</title></head><body><div class=\"page\">";
    for (int section = 0; section < 24; ++section) {
        h += "<section class=\"s" + std::to_string(section % 6) + "\"><h2>" + sentence(3) + "</h2>";
        // 24 sections of 30 give 720 paragraphs. Each holds three elements and five runs of text,
        // 5,760 nodes in all, the larger part of the document.
        for (int p = 0; p < 30; ++p) {
            h += "<p class=\"c" + std::to_string(pick(20)) + "\">" + sentence(6) + " <span class=\"k" +
                 std::to_string(pick(10)) + "\">" + sentence(3) + "</span> " + sentence(4) + " <a href=\"#x" +
                 std::to_string(pick(100)) + "\" data-kind=\"" + std::to_string(pick(5)) + "\">" + sentence(2) +
                 "</a> " + sentence(5) + "</p>";
        }
        h += "<ul>";
        for (int i = 0; i < 8; ++i) {
            // Only the inner items carry an n class, so each one has two ul ancestors when the "ul
            // .n" rules are matched.
            h += "<li>" + sentence(3) + "<ul>";
            for (int j = 0; j < 3; ++j) h += "<li class=\"n" + std::to_string(pick(8)) + "\">" + sentence(4) + "</li>";
            h += "</ul></li>";
        }
        h += "</ul></section>";
    }
    h += "<table class=\"grid\">";
    for (int r = 0; r < 40; ++r) {
        h += "<tr>";
        for (int c = 0; c < 10; ++c) h += "<td class=\"t" + std::to_string(c) + "\">" + sentence(2) + "</td>";
        h += "</tr>";
    }
    h += "</table></div></body></html>";

    std::string s = "body { margin: 8px; font-size: " + std::to_string(font_px) +
                    "px } .page { width: 760px } table { border-collapse: collapse }";
    for (int i = 0; i < 20; ++i) s += " .c" + std::to_string(i) + " { margin: " + std::to_string(i % 5) + "px 0 }";
    for (int i = 0; i < 10; ++i) s += " .k" + std::to_string(i) + " { font-weight: " + std::to_string(400 + 100 * (i % 4)) + " }";
    // 6 x 20 = 120 descendant rules. A paragraph has one c class and its section one s class, so
    // exactly one of them applies to it: .s5 .c19 gives 16 + 24 % 6 = 16px.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 20; ++j)
            s += " .s" + std::to_string(i) + " .c" + std::to_string(j) + " { line-height: " +
                 std::to_string(16 + (i + j) % 6) + "px }";
    // The values 0 to 4 cover what pick(5) writes into data-kind, so every link matches one of
    // these rules.
    for (int i = 0; i < 5; ++i) s += " a[data-kind=\"" + std::to_string(i) + "\"] { padding: 0 " + std::to_string(i) + "px }";
    for (int i = 0; i < 8; ++i) s += " ul .n" + std::to_string(i) + " { padding-left: " + std::to_string(4 * i) + "px }";
    for (int i = 0; i < 10; ++i) s += " .grid .t" + std::to_string(i) + " { padding: 2px " + std::to_string(i) + "px }";
    // The last digit of the c class equals the k digit, as in p.c17 span.k7, so many spans fail
    // only at the ancestor step. From i = 20 on the selectors repeat the first twenty.
    for (int i = 0; i < 40; ++i) s += " section p.c" + std::to_string(i % 20) + " span.k" + std::to_string(i % 10) + " { letter-spacing: 0 }";
    *html = h;
    *css = s;
}

// The settings page; `rtl` puts dir="rtl" on the root element.
inline void settings_page(const std::string& data_dir, bool rtl, std::string* html, std::string* css) {
    *html = read_file(data_dir + "/settings.html");
    *css = read_file(data_dir + "/settings.css");
    if (rtl) {
        // The offset 5 is the length of "<html", so the attribute lands before any the tag already
        // has. A page without that lowercase text is left unchanged.
        size_t at = html->find("<html");
        if (at != std::string::npos) html->insert(at + 5, " dir=\"rtl\"");
    }
}

// Writes one to three bytes, so cp must be below 0x10000. U+05D0 takes the second branch: 0xC0 |
// 0x17 and 0x80 | 0x10 give D7 90.
inline void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `count` code points of Hebrew words, numbers and Latin words with spaces,
// punctuation and bracket pairs between them.
inline std::u32string mixed_direction_paragraph(size_t count) {
    std::mt19937 random(5787);
    std::u32string text;
    while (text.size() < count) {
        // Kind 0 is a Hebrew word, 1 a number, 2 a Latin word, each of 2 to 8 characters.
        const unsigned kind = random() % 3;
        const unsigned length = 2 + random() % 7;
        const unsigned gap = random() % 10;
        // The gap is drawn before the word so that the opening bracket here and the closing one
        // after the word come from the same draw.
        if (gap == 2) text += U'(';
        for (unsigned i = 0; i < length; ++i) {
            if (kind == 0) text += static_cast<char32_t>(0x05D0 + random() % 27);
            else if (kind == 1) text += static_cast<char32_t>(U'0' + random() % 10);
            else text += static_cast<char32_t>(U'a' + random() % 26);
        }
        text += gap == 0 ? U", " : gap == 1 ? U". " : gap == 2 ? U") " : U" ";
    }
    // The last round can run up to ten code points past count. The cut makes the length exact,
    // though it may split a word or drop a closing bracket.
    text.resize(count);
    return text;
}

inline std::string to_utf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) append_utf8(&out, cp);
    return out;
}

}  // namespace varnikui_bench

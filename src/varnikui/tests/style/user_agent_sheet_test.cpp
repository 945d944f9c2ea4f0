#include "css/user_agent_sheet.hpp"

#include <gtest/gtest.h>

#include <string>

#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {
namespace {

using UserAgentSheetTest = DocumentTest;

// The declarations of the rule whose selector list is exactly `selectors`.
const StyleRule* rule_for(const StyleSheet* sheet, const std::string& selectors) {
    std::string text(USER_AGENT_SHEET, USER_AGENT_SHEET_LENGTH);
    uint32_t index = 0;
    for (size_t at = 0; at < text.size(); ++index) {
        size_t open = text.find('{', at);
        size_t start = text.find_first_not_of(' ', at);
        if (text.compare(start, open - start, selectors) == 0)
            return index < sheet->rule_count ? &sheet->rules[index] : nullptr;
        at = text.find('}', open) + 1;
    }
    return nullptr;
}

const Declaration* find(const StyleRule* rule, PropertyId id) {
    for (uint16_t i = 0; rule && i < rule->declaration_count; ++i)
        if (rule->declarations[i].property == id) return &rule->declarations[i];
    return nullptr;
}

TEST_F(UserAgentSheetTest, EveryRuleAndDeclarationIsUnderstood) {
    EXPECT_EQ(USER_AGENT_SHEET_LENGTH, 2910u);
    const StyleSheet* ua = doc->ua_sheet;
    ASSERT_NE(ua, nullptr);
    ASSERT_EQ(ua->rule_count, 54u);
    // Each declaration on its own must yield at least one declared value, so
    // none is silently dropped by the parser.
    std::string text(USER_AGENT_SHEET, USER_AGENT_SHEET_LENGTH);
    StyleSheet sheet;
    style_sheet_init(&sheet, &doc->atoms);
    uint32_t rules = 0;
    for (size_t at = 0; at < text.size(); ++rules) {
        size_t open = text.find('{', at);
        size_t close = text.find('}', open);
        ASSERT_NE(close, std::string::npos);
        EXPECT_GT(ua->rules[rules].selector_count, 0u) << text.substr(at, open - at);
        std::string body = text.substr(open + 1, close - open - 1);
        for (size_t item = 0; item <= body.size();) {
            size_t end = body.find(';', item);
            if (end == std::string::npos) end = body.size();
            std::string declaration = body.substr(item, end - item);
            DeclarationList list{};
            EXPECT_TRUE(css_parse_declarations(&sheet, &list, declaration.data(), declaration.size()));
            EXPECT_GT(list.count, 0u) << declaration;
            declaration_list_free(&list);
            item = end + 1;
        }
        at = close + 1;
    }
    EXPECT_EQ(rules, 54u);
    style_sheet_free(&sheet);
}

TEST_F(UserAgentSheetTest, ListsControlsAndDisabledState) {
    const StyleSheet* ua = doc->ua_sheet;
    const Declaration* display = find(rule_for(ua, "li"), PROP_DISPLAY);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->value.keyword, KW_LIST_ITEM);

    const Declaration* radius = find(rule_for(ua, "input[type=radio]"), PROP_BORDER_TOP_LEFT_RADIUS);
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->value.kind, CSS_VALUE_LENGTH);
    EXPECT_EQ(radius->value.length.value, 7.0f);
    EXPECT_EQ(radius->value.length.unit, UNIT_PX);

    const StyleRule* disabled =
        rule_for(ua, "button:disabled,input:disabled,textarea:disabled,select:disabled");
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(disabled->selector_count, 4u);
    const Declaration* opacity = find(disabled, PROP_OPACITY);
    ASSERT_NE(opacity, nullptr);
    EXPECT_FLOAT_EQ(opacity->value.number, 0.5f);
    EXPECT_EQ(rule_for(ua, "ul ul ul")->selector_count, 1u);
}

}  // namespace
}  // namespace varnikui::test

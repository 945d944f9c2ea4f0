// A document and one style sheet on its atom table.
#pragma once

#include "css/sheets.hpp"
#include "support/document_fixture.hpp"

namespace varnikui::test {

struct SheetTest : DocumentTest {
    void SetUp() override {
        DocumentTest::SetUp();
        style_sheet_init(&sheet, &doc->atoms);
    }
    void TearDown() override {
        style_sheet_free(&sheet);
        DocumentTest::TearDown();
    }
    void parse_sheet(const std::string& css) {
        ASSERT_EQ(style_sheet_parse(&sheet, css.data(), css.size()), UI_OK);
    }
    StyleSheet sheet;
};

}  // namespace varnikui::test

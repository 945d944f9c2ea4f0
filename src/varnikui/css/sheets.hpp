// The document's three style sheets and the facts the tree code asks of them.
#pragma once

namespace varnikui {

struct UiDocument;
struct StyleSheet;

// Creates the user-agent, author and scratch sheets; false when out of memory.
bool document_create_sheets(UiDocument* doc);
void document_free_sheets(UiDocument* doc);

// Whether a selector of the author sheet uses :has().
bool author_sheet_uses_has(const UiDocument* doc);
// Whether the author sheet has structural pseudo-classes (first-child, nth-..., ...).
bool author_sheet_has_structural(const UiDocument* doc);

}  // namespace varnikui

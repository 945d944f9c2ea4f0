#pragma once

// The toolkit's own texts (standard dialog buttons, the file dialogs) in the
// viewer's language, from the translations Debian ships for Qt.

#include <string_view>

class QWidget;

namespace quillmere {

// Replaces the toolkit's translation by the one for a language code of the
// text table; English, or a language with none installed, leaves the
// toolkit's English. Dialogs already open follow. True when one was loaded.
bool install_toolkit_translations(std::string_view language_code);

// Whether the toolkit's standard buttons read in this language: English, or
// the language whose translation is installed now.
bool toolkit_speaks(std::string_view language_code);

// Right to left, the toolkit draws the label of a push button that also has
// an icon at the wrong end (its right alignment is mirrored a second time)
// and cuts it at the button's edge: the dialog's labelled buttons then show
// their label alone, centred. Called before a dialog is shown.
void keep_button_labels_whole(QWidget* dialog);

}  // namespace quillmere

#pragma once
// A field the user reads but cannot type in is drawn on the window's colour, as such fields are on the desktop the
// dialogs come from; on an edit's own white it would look editable.
#include <QApplication>
#include <QLineEdit>
#include <QPalette>

namespace halvane
{
// Read-only fields on the window's colour, editable ones on the style's own field colour again.
inline void SetShownReadOnly(QLineEdit* edit, bool readOnly)
{
    edit->setReadOnly(readOnly);
    QPalette palette = edit->palette();
    const QPalette standard = QApplication::palette(edit);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base,
                         readOnly ? palette.color(group, QPalette::Window) : standard.color(group, QPalette::Base));
    edit->setPalette(palette);
}

inline void ShowAsReadOnly(QLineEdit* edit)
{
    SetShownReadOnly(edit, true);
}
} // namespace halvane

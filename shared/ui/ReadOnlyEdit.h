#pragma once
// A field the user reads but cannot type in is drawn on the window's colour, as such fields are on the desktop the
// dialogs come from; on an edit's own white it would look editable.
#include <QLineEdit>
#include <QPalette>

namespace halvane
{
inline void ShowAsReadOnly(QLineEdit* edit)
{
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit->setPalette(palette);
}
} // namespace halvane

/*
 * Paints the tree's rows and carries label edits between the line editor and the tree. The roles
 * kItemIdRole and kColourRole link a model row to its item. initStyleOption puts the tree's own
 * selection and the item's colours into the style option, with ColoursForItem deciding the
 * colours. paint starts from that option, then either leaves the row to the style or lets the
 * style draw all but the label and draws the label from a cache of laid-out text.
 */
#include "tree/TreeItemDelegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>

#include "tree/CTreeCtrlEx.h"

namespace halvane
{
// Red is the lowest byte, the reverse of QRgb: 0x00D8E9EC gives red 0xEC, green 0xE9, blue 0xD8.
// The top byte is dropped.
QColor FromColorRef(std::uint32_t colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// The top byte is always 0, so no colour can turn into kUnchangedItemColour: white becomes
// 0x00FFFFFF.
std::uint32_t ToColorRef(const QColor& colour)
{
    return static_cast<std::uint32_t>(colour.red()) | (static_cast<std::uint32_t>(colour.green()) << 8) |
           (static_cast<std::uint32_t>(colour.blue()) << 16);
}

// A field left empty means that the option keeps what it has. A selected row, or one without a
// colour entry, gets neither field, even in a disabled tree.
ItemPaintColours ColoursForItem(std::optional<std::uint32_t> colour, bool selected, bool treeEnabled,
                                const QPalette& palette)
{
    ItemPaintColours out;
    if (selected || !colour)
        return out;
    // An unchanged entry leaves the text alone but still gets a background below. 0 follows the
    // palette, so it is black only where the palette's text is.
    if (*colour != kUnchangedItemColour)
        out.text = *colour == 0 ? palette.color(QPalette::Active, QPalette::Text) : FromColorRef(*colour);
    if (treeEnabled)
        out.background = palette.color(QPalette::Active, QPalette::Base);
    else
    {
        // Replaces the item's own colour set above, so coloured rows look alike while the tree is
        // disabled.
        out.text = palette.color(QPalette::Disabled, QPalette::Text);
        out.background = QColor(kDisabledTreeBackground);
    }
    return out;
}

TreeItemDelegate::TreeItemDelegate(CTreeCtrlEx* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

void TreeItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // A row relabelled while the user types (its state, a refresh) leaves what was typed alone.
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && !edit->isModified())
        edit->setText(m_tree->LabelEditText(index.data(CTreeCtrlEx::kItemIdRole).value<quint64>()));
}

void TreeItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        m_tree->LabelEdited(index.data(CTreeCtrlEx::kItemIdRole).value<quint64>(), edit->text());
}

void TreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    const QString text = row.text;
    // The conditions under which the drawing below matches the style's: one line, left to right,
    // cut at the right end, not being edited, and neither selected nor focused.
    const bool plain = !text.isEmpty() && row.textElideMode == Qt::ElideRight &&
                       !(row.features & QStyleOptionViewItem::WrapText) && !(row.state & QStyle::State_Editing) &&
                       row.direction == Qt::LeftToRight && !text.contains(QChar::LineSeparator) &&
                       !text.contains('\n') && !(row.state & (QStyle::State_Selected | QStyle::State_HasFocus));
    // The few rows chosen or current are the style's own: it places their labels within a pixel of the others.
    if (!plain)
    {
        // Gets the untouched option, because the base class calls initStyleOption again on its own
        // copy.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = row.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Where the style puts the label, then the row as it draws it (background, selection, focus, picture) without.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &row, widget);
    // Without this the style would draw the label too, under the one drawn below.
    row.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, widget);
    // The label as the style draws one: its pen, the focus frame's margin on both sides, aligned in what is left.
    QPalette::ColorGroup group = row.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(row.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QColor pen = row.palette.color(group, QPalette::Text); // a chosen row is the style's own, above
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = textRect.adjusted(margin, 0, -margin, 0);
    const int kind = row.font.bold() ? 1 : 0;
    // A layout is valid for one font only, so a new font empties its half of the cache. So does
    // growing past 4096 labels, which bounds the memory as labels keep changing; the rows painted
    // next fill it again.
    if (m_laidOutFont[kind] != row.font || m_laidOut[kind].size() > 4096)
    {
        m_laidOut[kind].clear();
        m_laidOutFont[kind] = row.font;
    }
    auto found = m_laidOut[kind].find(text);
    if (found == m_laidOut[kind].end())
    {
        QStaticText laid(text);
        // Otherwise QStaticText guesses the format, and a label that looks like markup would be
        // rendered as rich text.
        laid.setTextFormat(Qt::PlainText);
        // Laid out with the font the painter gets below; with another font, drawStaticText would
        // have to lay it out again.
        laid.prepare(QTransform(), row.font);
        found = m_laidOut[kind].insert(text, laid);
    }
    // The view uses this painter for other rows too, so pen, font and clip are put back at the
    // end.
    painter->save();
    painter->setPen(pen);
    painter->setFont(row.font);
    painter->setClipRect(room, Qt::IntersectClip);
    // The style's line: its leading above the glyphs, in the height it aligns.
    const QFontMetricsF metrics(row.font);
    const QSize size = QSizeF(found->size().width(), metrics.leading() + metrics.ascent() + metrics.descent()).toSize();
    if (size.width() <= room.width())
        painter->drawStaticText(QPointF(QStyle::alignedRect(row.direction, row.displayAlignment, size, room).topLeft()) +
                                    QPointF(0, metrics.leading()),
                                *found);
    else
    {
        // The cut text depends on the room as well as the label, so it is drawn directly and not
        // cached.
        const QString cut = row.fontMetrics.elidedText(text, Qt::ElideRight, room.width());
        const QSize cutSize(row.fontMetrics.horizontalAdvance(cut), size.height());
        painter->drawText(QStyle::alignedRect(row.direction, row.displayAlignment, cutSize, room), Qt::TextSingleLine,
                          cut);
    }
    painter->restore();
}

void TreeItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base class goes first: it fills in the palette, the state and the model's data, which
    // the lines below then override.
    QStyledItemDelegate::initStyleOption(option, index);
    const TreeItemId id = index.data(CTreeCtrlEx::kItemIdRole).value<quint64>();
    const bool selected = m_tree->IsRowSelected(id);
    if (selected)
        option->state |= QStyle::State_Selected;
    else
        option->state &= ~QStyle::State_Selected;
    // An invalid value means no colour entry at all, which is different from an entry of 0.
    const QVariant entry = index.data(CTreeCtrlEx::kColourRole);
    std::optional<std::uint32_t> colour;
    if (entry.isValid())
        colour = entry.value<quint32>();
    const ItemPaintColours colours = ColoursForItem(colour, selected, m_tree->isEnabled(), option->palette);
    if (colours.text)
    {
        // Set for all colour groups, so the colour holds whichever group paint picks.
        option->palette.setColor(QPalette::Text, *colours.text);
        option->palette.setColor(QPalette::Disabled, QPalette::Text, *colours.text);
    }
    if (colours.background)
        option->backgroundBrush = QBrush(*colours.background);
}
} // namespace halvane

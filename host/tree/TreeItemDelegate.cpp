#include "tree/TreeItemDelegate.h"

#include <QLineEdit>

#include "tree/CTreeCtrlEx.h"

namespace halvane
{
QColor FromColorRef(std::uint32_t colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

std::uint32_t ToColorRef(const QColor& colour)
{
    return static_cast<std::uint32_t>(colour.red()) | (static_cast<std::uint32_t>(colour.green()) << 8) |
           (static_cast<std::uint32_t>(colour.blue()) << 16);
}

ItemPaintColours ColoursForItem(std::optional<std::uint32_t> colour, bool selected, bool treeEnabled,
                                const QPalette& palette)
{
    ItemPaintColours out;
    if (selected || !colour)
        return out;
    if (*colour != kUnchangedItemColour)
        out.text = *colour == 0 ? palette.color(QPalette::Active, QPalette::Text) : FromColorRef(*colour);
    if (treeEnabled)
        out.background = palette.color(QPalette::Active, QPalette::Base);
    else
    {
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

void TreeItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const TreeItemId id = index.data(CTreeCtrlEx::kItemIdRole).value<quint64>();
    const bool selected = m_tree->IsRowSelected(id);
    if (selected)
        option->state |= QStyle::State_Selected;
    else
        option->state &= ~QStyle::State_Selected;
    const QVariant entry = index.data(CTreeCtrlEx::kColourRole);
    std::optional<std::uint32_t> colour;
    if (entry.isValid())
        colour = entry.value<quint32>();
    const ItemPaintColours colours = ColoursForItem(colour, selected, m_tree->isEnabled(), option->palette);
    if (colours.text)
    {
        option->palette.setColor(QPalette::Text, *colours.text);
        option->palette.setColor(QPalette::Disabled, QPalette::Text, *colours.text);
    }
    if (colours.background)
        option->backgroundBrush = QBrush(*colours.background);
}
} // namespace halvane

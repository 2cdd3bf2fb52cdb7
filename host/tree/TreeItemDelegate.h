#pragma once
// Draws the device tree's rows: the selection kept by the tree (not Qt's), and the item colours, with a disabled
// tree showing coloured items grey on its own background; and edits a row's label in place.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QPalette>
#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>

class CTreeCtrlEx;

namespace halvane
{
inline constexpr std::uint32_t kUnchangedItemColour = 0xFFFFFFFF;
inline constexpr QRgb kDisabledTreeBackground = 0xECE9D8; // red 0xEC, green 0xE9, blue 0xD8

QColor FromColorRef(std::uint32_t colour);
std::uint32_t ToColorRef(const QColor& colour);

struct ItemPaintColours
{
    std::optional<QColor> text;
    std::optional<QColor> background;
};

// `colour` is the item's entry (0x00BBGGRR; 0 the default colour, 0xFFFFFFFF unchanged), null without one.
ItemPaintColours ColoursForItem(std::optional<std::uint32_t> colour, bool selected, bool treeEnabled,
                                const QPalette& palette);

class TreeItemDelegate : public QStyledItemDelegate
{
  public:
    explicit TreeItemDelegate(CTreeCtrlEx* tree);

    // The editor opens with the tree's edit text, not the row's label, and what is typed goes to the tree, which
    // relabels the row itself.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // As the style draws a row, but a label's glyphs are laid out once and kept: the style lays out every label
    // twice at every paint, most of what a paint of thousands of rows arriving cost.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    CTreeCtrlEx* m_tree;
    mutable QHash<QString, QStaticText> m_laidOut[2]; // by label, in the tree's font and in bold
    mutable QFont m_laidOutFont[2];
};
} // namespace halvane

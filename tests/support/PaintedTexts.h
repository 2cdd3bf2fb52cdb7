#pragma once
// Every text a label showed on screen, in order: what was painted, not only what it holds at the end. A text set
// and replaced before the label was drawn again is not among them.
#include <QEvent>
#include <QLabel>
#include <string>
#include <vector>

namespace halvane::test
{
class PaintedTexts : public QObject
{
  public:
    explicit PaintedTexts(QLabel* label) : m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && (texts.empty() || texts.back() != m_label->text().toStdString()))
            texts.push_back(m_label->text().toStdString());
        return false;
    }
    std::vector<std::string> texts;

  private:
    QLabel* m_label;
};
} // namespace halvane::test

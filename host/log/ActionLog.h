#pragma once
// The one log of the system: the "Action Log" bar at the bottom of the main
// window. Any thread logs through LogMessage; shown lines travel to the bar
// as posted events and are added on the user-interface thread.
#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QColor>
#include <QDockWidget>
#include <QTimer>
#include <deque>
#include <optional>
#include <utility>
#include <string>

#include "app/LogMessage.h"

namespace halvane
{
class QtMessageTarget;
QColor LogKindColour(int kind);
} // namespace halvane

// The lines of the bar, oldest first, with a fixed capacity; the oldest go first.
class CActionLogModel : public QAbstractListModel
{
    Q_OBJECT

  public:
    static constexpr int kCapacity = 20000;
    static constexpr int kTrimBlock = 1000; // lines dropped beyond those the capacity asks, when it is reached
    // Thirty updates a second; ten while lines come faster than anyone reads them (an update that brought
    // kFloodLines or more), since each repaint moves the whole view.
    static constexpr int kFrameMs = 33;
    static constexpr int kFloodFrameMs = 100;
    static constexpr int kFloodLines = 100;

    explicit CActionLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Lines are gathered and inserted together once per event-loop pass, so a
    // flood costs one layout per pass, not one per line.
    void Append(int kind, QString text);
    void Flush();
    void Clear();

    QString LineText(int row) const;
    QColor LineColour(int row) const;
    // The line's width in that font's pixels, measured once.
    int LineWidth(int row, const QFontMetrics& metrics) const;
    // How long lines gather before the next update: a frame, or longer while a flood goes on.
    int NextFrameMs() const;
    // Every line ever appended (also those dropped for capacity).
    long long TotalAppended() const { return m_total; }

  signals:
    void linesAdded();

  private:
    struct Line
    {
        QString text;
        QColor colour;
        mutable int width = -1;
    };
    std::deque<Line> m_lines;
    std::vector<Line> m_pending;
    bool m_flushQueued = false;
    std::size_t m_lastFlush = 0; // lines the last update brought
    long long m_total = 0;
};

// The scrolling history: paints only the lines in view, so a flood costs the lines that arrive and the few shown,
// never the whole history (a list view lays out every row it holds on each change). A click chooses a line,
// Shift or a drag a run of them; the copy key copies them.
class CActionLogContainer : public QAbstractScrollArea
{
    Q_OBJECT

  public:
    explicit CActionLogContainer(QWidget* parent = nullptr);
    CActionLogModel* Lines() const { return m_model; }

    // The context menu as shown at the moment (for the bar and for tests).
    QMenu* BuildContextMenu(QWidget* owner);
    // The chosen lines, first and last row; nothing when none is chosen.
    std::optional<std::pair<int, int>> Selection() const;
    // The row at that viewport position; -1 below the last line.
    int RowAt(QPoint position) const;
    int FirstVisibleRow() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int rowHeight() const;
    int visibleRows() const;
    void updateScrollBars(bool toBottom);

    CActionLogModel* m_model;
    int m_anchor = -1; // rows of the chosen run
    int m_current = -1;
    int m_widest = 0;
};

class CActionLog : public QDockWidget
{
    Q_OBJECT

  public:
    explicit CActionLog(QWidget* parent = nullptr);
    ~CActionLog() override;

    // Becomes the target of LogMessage; the newest bar wins.
    void MakeLogTarget();
    void AddLogLine(int kind, const QString& text);
    CActionLogContainer* Container() const { return m_container; }

  private:
    CActionLogContainer* m_container;
    halvane::QtMessageTarget* m_target;
    QTimer* m_drain = nullptr;
};

#pragma once
// The one log of the system: the "Action Log" bar at the bottom of the main
// window. Any thread logs through LogMessage; shown lines travel to the bar
// as posted events and are added on the user-interface thread.
#include <QAbstractListModel>
#include <QColor>
#include <QDockWidget>
#include <QListView>
#include <QTimer>
#include <deque>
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
    // Thirty updates a second: a flood scrolls no less readably, and each repaint (the whole view moves) costs
    // half as often.
    static constexpr int kFrameMs = 33;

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
    // Every line ever appended (also those dropped for capacity).
    long long TotalAppended() const { return m_total; }

  signals:
    void linesAdded();

  private:
    struct Line
    {
        QString text;
        QColor colour;
    };
    std::deque<Line> m_lines;
    std::vector<Line> m_pending;
    bool m_flushQueued = false;
    long long m_total = 0;
};

class CActionLogContainer : public QListView
{
    Q_OBJECT

  public:
    explicit CActionLogContainer(QWidget* parent = nullptr);
    CActionLogModel* Lines() const { return m_model; }

    // The context menu as shown at the moment (for the bar and for tests).
    QMenu* BuildContextMenu(QWidget* owner);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    CActionLogModel* m_model;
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

#pragma once
// The tab strip above the document windows: one tab per visible window, in
// the windows' order, with the window's icon and title, and a close button
// on the selected tab only.
#include <QMdiArea>
#include <QObject>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <vector>

class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class COXTabClientWndWithClose;

class COXTabWorkspaceWithClose : public QTabBar
{
    Q_OBJECT

  public:
    explicit COXTabWorkspaceWithClose(COXTabClientWndWithClose* client, QWidget* parent);

    struct Entry
    {
        QString text; // the title as shown, before "&" is doubled
        QPointer<QMdiSubWindow> window;
    };
    const std::vector<Entry>& Entries() const { return m_entries; }
    QMdiSubWindow* WindowAt(int index) const;
    // The close button of the selected tab (null with none selected).
    QWidget* CloseButton() const;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Something dragged over a tab brings its window up, so it can be dropped there; the strip itself takes nothing.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    friend class COXTabClientWndWithClose;
    void insertEntry(QMdiSubWindow* window, const QString& text);
    void removeEntry(int index);
    void placeCloseButton();
    void activateTabAt(const QPoint& at);

    COXTabClientWndWithClose* m_client;
    std::vector<Entry> m_entries;
    QWidget* m_closeButton = nullptr;
    int m_dropTab = -1; // activated by the drag now over the strip; -1 none
};

class COXTabClientWndWithClose : public QObject
{
    Q_OBJECT

  public:
    COXTabClientWndWithClose() = default;
    ~COXTabClientWndWithClose() override;

    // Refused when attached already, when the frame's centre is no document
    // area, or when another workspace owns that area.
    bool Attach(QMainWindow* frame);
    bool Detach();
    bool IsAttached() const { return m_frame != nullptr; }

    // Brings the tabs in step with the document windows.
    void Synchronize();
    COXTabWorkspaceWithClose* Tabs() const { return m_tabs; }
    QMdiArea* Area() const { return m_area; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void postSynchronize();

    QPointer<QMainWindow> m_frame;
    QPointer<QMdiArea> m_area;
    COXTabWorkspaceWithClose* m_tabs = nullptr;
    QWidget* m_holder = nullptr;
    QTimer m_timer;
    bool m_syncQueued = false;
    bool m_selecting = false;
};

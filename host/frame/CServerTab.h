#pragma once
// The "Controller" bar: a thin host for the device-tree page, kept filling the bar.
#include <QDockWidget>
#include <functional>

class CServerTab : public QDockWidget
{
    Q_OBJECT

  public:
    // Makes the device-tree page inside the bar; without one the bar holds an empty tree.
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    static void SetPageFactory(PageFactory factory);

    explicit CServerTab(QWidget* parent = nullptr);

    QWidget* m_page = nullptr;

    // Enables or disables the bar and its page together.
    void EnablePage(bool enable);

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

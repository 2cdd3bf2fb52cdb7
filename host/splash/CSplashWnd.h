#pragma once
// The start-up splash: the product picture, name and version, the maker's
// notice and two lines of progress (a bold title and a detail). It lives on
// the user-interface thread; start-up pumps events between its steps.
#include <QEvent>
#include <QImage>
#include <QWidget>

#include "plugin/PluginLoader.h"

class CSplashWnd : public QWidget
{
    Q_OBJECT

  public:
    explicit CSplashWnd(QWidget* parent = nullptr);

    virtual bool CreateSplash();
    virtual bool LoadSplashBitmap();

    void AllowClose(bool allow) { m_closeAllowed = allow; }
    bool m_draggable = true;
    bool m_dropShadow = false;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    QImage m_bitmap;
    bool m_closeAllowed = false;

  private:
    QPoint m_dragOffset;
    bool m_dragging = false;
};

class CSplashPravex : public CSplashWnd
{
    Q_OBJECT

  public:
    explicit CSplashPravex(QWidget* parent = nullptr);

    QString Title() const { return m_title; }
    QString Detail() const { return m_detail; }

  signals:
    // Each new pair of texts, as soon as it is drawn.
    void descriptionShown(const QString& title, const QString& detail);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_title;
    QString m_detail;
};

class CMySplashWnd : public CSplashPravex
{
    Q_OBJECT

  public:
    explicit CMySplashWnd(QWidget* parent = nullptr);
    bool LoadSplashBitmap() override;
};

// What start-up holds: the splash window while it is shown.
class CSplashScreen : public halvane::StartupSplash
{
  public:
    CSplashScreen() = default;
    ~CSplashScreen() override;
    CSplashScreen(const CSplashScreen&) = delete;
    CSplashScreen& operator=(const CSplashScreen&) = delete;

    // Creates and shows the window; 0 when it could not be made.
    int Show(CSplashPravex* window = nullptr);
    // Posts new texts; dropped when no splash is shown.
    void SetDescription(const std::string& title, const std::string& detail) override;
    // Closes the splash and activates `activate` (or nothing); 0 when none was shown.
    int Hide(QWidget* activate = nullptr);

    CSplashPravex* Window() const { return m_window; }

  private:
    CSplashPravex* m_window = nullptr;
};

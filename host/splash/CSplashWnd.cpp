/*
 * Shows a start-up picture with product texts and a progress description, and takes it down again.
 * CSplashScreen holds the one window: Show creates and displays it, SetDescription posts texts to
 * it, and Hide closes and deletes it. The message handler in CSplashPravex stores the texts and
 * repaints, and each paint draws the picture first and the texts over it. The window refuses to
 * close until Hide allows it.
 */
#include "splash/CSplashWnd.h"

#include "version/CVersionInfo.h"
#include "messages/QtMessageTarget.h"
#include "ui/MakerInfo.h"
#include "ui/ProductArt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace
{

// Centres horizontally only; y is the text's baseline. With w 480 and a text 100 wide, drawing
// starts at x 190. The width comes from the painter's current font, so the font must be set before
// the call.
void drawCentred(QPainter& p, int w, int y, const QString& text)
{
    const int width = p.fontMetrics().horizontalAdvance(text);
    p.drawText(w / 2 - width / 2, y, text);
}

} // namespace

// Not kept above other windows: a progress window that start-up shows (a port being added) must come over it.
CSplashWnd::CSplashWnd(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName("splash");
    // Closing only hides the window; CSplashScreen::Hide deletes it afterwards, and deletion on
    // close as well would risk freeing it twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

bool CSplashWnd::LoadSplashBitmap()
{
    return false;
}

bool CSplashWnd::CreateSplash()
{
    // Comes first because the window takes its fixed size from the picture, and the centring below
    // uses that size.
    LoadSplashBitmap();
    setFixedSize(m_bitmap.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    show();
    return true;
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}

void CSplashWnd::mousePressEvent(QMouseEvent* event)
{
    if (!m_draggable || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The window system moves it where it can; otherwise we follow the mouse.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    // The distance from the window's corner to the pointer, kept so that the window follows the
    // mouse without jumping its corner to it.
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    else
        m_dragging = false;
}

void CSplashWnd::closeEvent(QCloseEvent* event)
{
    if (m_closeAllowed)
        event->accept();
    else
        event->ignore();
}

CSplashPravex::CSplashPravex(QWidget* parent) : CSplashWnd(parent)
{
    new halvane::QtMessageTarget(this,
                                 [this](halvane::Message& m) -> std::intptr_t
                                 {
                                     if (m.id != WMU_SPLASH_SET_DESCRIPTION)
                                         return 0;
                                     auto texts = m.takePayload<halvane::TextPairPayload>();
                                     if (!texts)
                                         return 0;
                                     m_title = QString::fromStdString(texts->title);
                                     m_detail = QString::fromStdString(texts->detail);
                                     // Draws at once instead of queueing a paint, since start-up
                                     // work may block this thread next. The signal follows, so its
                                     // receivers run after the new texts have been drawn.
                                     repaint();
                                     emit descriptionShown(m_title, m_detail);
                                     return 0;
                                 });
}

void CSplashPravex::paintEvent(QPaintEvent* event)
{
    CSplashWnd::paintEvent(event);
    QPainter p(this);
    QFont normal;
    normal.setPointSize(8);
    QFont bold = normal;
    bold.setBold(true);
    p.setPen(Qt::black);
    const int w = width();

    p.setFont(bold);
    int h = p.fontMetrics().height();
    drawCentred(p, w, 2 * h + 170, QString("%1 v. %2").arg(halvane::ProductNameText(), halvane::ProductVersionText()));

    p.setFont(normal);
    h = p.fontMetrics().height();
    drawCentred(p, w, 3 * h + 170, halvane::maker::kRightsNotice);
    drawCentred(p, w, 5 * h + 170, halvane::maker::kMoreInfo);
    drawCentred(p, w, 6 * h + 170, halvane::maker::kVisit);

    // Unlike a bare window repaint, the texts stay until the next step replaces them.
    if (!m_title.isEmpty())
    {
        p.setFont(bold);
        const int th = p.fontMetrics().height();
        // Measured while the bold font is still set, as the detail starts after the title: a title
        // 100 wide begins at 50 and puts the detail at 155, a gap of 5.
        const int tw = p.fontMetrics().horizontalAdvance(m_title);
        p.drawText(50, 11 * th + 170, m_title);
        if (!m_detail.isEmpty())
        {
            p.setFont(normal);
            p.drawText(tw + 55, 11 * p.fontMetrics().height() + 170, m_detail);
        }
    }
    else if (!m_detail.isEmpty())
    {
        p.setFont(normal);
        p.drawText(50, 11 * p.fontMetrics().height() + 170, m_detail);
    }
}

CMySplashWnd::CMySplashWnd(QWidget* parent) : CSplashPravex(parent)
{
    m_dropShadow = true;
}

bool CMySplashWnd::LoadSplashBitmap()
{
    m_bitmap = halvane::ProductPicture(480, 380);
    return !m_bitmap.isNull();
}

CSplashScreen::~CSplashScreen()
{
    Hide(nullptr);
}

// Takes ownership of the given window, which Hide or a failed creation deletes. If a splash is
// already up, it returns 1 and leaves the given window with the caller.
int CSplashScreen::Show(CSplashPravex* window)
{
    if (m_window)
        return 1;
    m_window = window ? window : new CMySplashWnd;
    if (!m_window->CreateSplash())
    {
        delete m_window;
        m_window = nullptr;
        return 0;
    }
    return 1;
}

void CSplashScreen::SetDescription(const std::string& title, const std::string& detail)
{
    if (!m_window)
        return;
    halvane::PostMessageTo(m_window, halvane::Message(WMU_SPLASH_SET_DESCRIPTION, 0, 0,
                                                      std::make_unique<halvane::TextPairPayload>(title, detail)));
    // The splash shares the start-up thread: let it draw before the next step blocks.
    if (QThread::currentThread() == m_window->thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int CSplashScreen::Hide(QWidget* activate)
{
    if (!m_window)
        return 0;
    if (activate)
    {
        activate->activateWindow();
        activate->raise();
    }
    // Has to precede close(), because closeEvent ignores the request until closing is allowed.
    // Clearing the pointer after the delete lets the destructor call Hide again without effect and
    // lets Show start afresh.
    m_window->AllowClose(true);
    m_window->close();
    delete m_window;
    m_window = nullptr;
    return 1;
}

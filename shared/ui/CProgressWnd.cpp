/*
 * Builds and drives a progress window for work that runs on the user-interface thread. The
 * constructor calls Create, which makes the widgets, lays them out and places the window;
 * DestroyWindow takes them down again. In between, the caller alternates its work with
 * PeekAndPump, which dispatches events so that Cancel, Escape and Retry can set flags for the
 * caller to poll. GoModal also hooks PeekAndPump into halvane's wait pump, so that the window
 * answers during waits. The last window position is shared by all instances through a store
 * guarded by a mutex.
 */
#include "ui/CProgressWnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <mutex>

#include "model/Pause.h"

namespace
{

constexpr int kEdge = 2;

std::mutex g_storeLock;
std::optional<QPoint> g_lastPosition;
CProgressWnd::PositionStore g_store;

// The store's callbacks run with g_storeLock held, and std::mutex is not recursive, so a load or
// save function must not call SetPositionStore.
std::optional<QPoint> loadPosition()
{
    std::lock_guard lock(g_storeLock);
    if (g_store.load)
        return g_store.load();
    return g_lastPosition;
}

void savePosition(QPoint p)
{
    std::lock_guard lock(g_storeLock);
    if (g_store.save)
        g_store.save(p);
    else
        g_lastPosition = p;
}

// The window draws its own caption only; closing it from the title bar
// would leave the operation running without its window.
class ProgressWindow : public QWidget
{
  public:
    using QWidget::QWidget;

  protected:
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

} // namespace

void CProgressWnd::SetPositionStore(PositionStore store)
{
    std::lock_guard lock(g_storeLock);
    g_store = std::move(store);
}

CProgressWnd::CProgressWnd(QWidget* parent, const char* title, bool smooth, bool showProgressBar, bool marquee,
                           const std::string& cancelText)
    : m_showBar(showProgressBar), m_marquee(marquee), m_smooth(smooth)
{
    // An empty caption or a null title keeps the member's default. Both have to be settled before
    // Create copies them into the widgets.
    if (!cancelText.empty())
        m_cancelText = cancelText;
    if (title)
        m_title = title;
    Create(parent);
}

CProgressWnd::~CProgressWnd()
{
    DestroyWindow();
}

bool CProgressWnd::Create(QWidget* parent)
{
    if (m_wnd)
        return true;
    m_parent = parent;
    auto* wnd = new ProgressWindow(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    wnd->setObjectName("progressWindow");
    wnd->setAttribute(Qt::WA_ShowWithoutActivating);
    wnd->setWindowTitle(QString::fromStdString(m_title));
    wnd->setAutoFillBackground(true);
    wnd->setBackgroundRole(QPalette::Button);
    wnd->setFont(QApplication::font("QMessageBox"));
    wnd->resize(390, 130);
    m_wnd = wnd;

    m_text = new QLabel(wnd);
    m_text->setObjectName("progressText");
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(false);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    if (m_showBar)
    {
        m_bar = new QProgressBar(wnd);
        m_bar->setObjectName("progressBar");
        m_bar->setTextVisible(false);
        m_bar->setRange(m_lower, m_upper);
        m_bar->setValue(m_lower);
        // A range of 0 to 0 makes QProgressBar show a busy animation. m_lower and m_upper keep the
        // real range for ClearMarqueeStyle.
        if (m_marquee)
            m_bar->setRange(0, 0);
    }

    m_cancel = new QPushButton(QString::fromStdString(m_cancelText), wnd);
    m_cancel->setObjectName("progressCancel");
    m_retryButton = new QPushButton(" Retry ", wnd);
    m_retryButton->setObjectName("progressRetry");
    m_retryButton->hide();
    connect(m_cancel, &QPushButton::clicked, this, &CProgressWnd::OnCancel);
    connect(m_retryButton, &QPushButton::clicked, this, &CProgressWnd::OnRetry);

    // Sized before it is placed, because centring depends on the final size. The width starts at
    // 390 again, while the line count carries over from an earlier SetWindowSize.
    SetWindowSize(m_textLines, 390, 0);
    if (m_keepPosition)
        RestorePosition();
    else
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            wnd->move(screen->geometry().center() - wnd->rect().center());
    }
    return true;
}

bool CProgressWnd::DestroyWindow()
{
    if (!m_wnd)
        return false;
    if (m_keepPosition)
        SavePosition();
    m_modal = false;
    if (m_pumpInstalled)
    {
        // The installed pump captures this object, so the earlier one goes back before the window
        // is deleted. Windows that went modal one after another must be destroyed in reverse
        // order, or a later one would reinstall the pump of one already gone.
        halvane::SetWaitPump(std::move(m_previousPump));
        m_previousPump = nullptr;
        m_pumpInstalled = false;
    }
    // Deleting a widget deletes its children, so the box is detached first if it still sits in
    // this window.
    if (m_checkBox && m_checkBox->parent() == m_wnd)
        m_checkBox->setParent(nullptr); // the caller owns it
    delete m_wnd.data();
    m_wnd = nullptr;
    // These are plain pointers that do not clear themselves as m_wnd does, and other methods test
    // them for null.
    m_text = nullptr;
    m_bar = nullptr;
    m_cancel = nullptr;
    m_retryButton = nullptr;
    if (m_parent && m_parent->isVisible())
        m_parent->activateWindow();
    return true;
}

void CProgressWnd::SetWindowSize(int textLines, int width, int extraOffset)
{
    m_textLines = textLines;
    m_width = width;
    m_extraOffset = extraOffset;
    layoutControls();
}

// With a line spacing of 16, four lines, width 390, no extra offset and buttons of 80 by 26, the
// text takes 10,10 to 399,73. The buttons start at x 320, Retry at y 74 and Cancel at 104, the bar
// is 300 wide beside Cancel, and the window becomes 410 by 146.
void CProgressWnd::layoutControls()
{
    if (!m_wnd)
        return;
    QFontMetrics fm(m_wnd->font());
    const int lines = std::max(1, m_textLines);
    const int textHeight = fm.lineSpacing() * lines;
    const QRect textRect(10, 10, m_width, textHeight);

    const QSize hint = m_cancel->sizeHint().expandedTo(m_retryButton->sizeHint());
    const int buttonWidth =
        std::max(fm.horizontalAdvance(QString::fromStdString(m_cancelText) + "  ") + 4 * kEdge, hint.width());
    const int buttonHeight = std::max(fm.height() + 3 * kEdge, hint.height());
    const int left = textRect.right() + 1 - buttonWidth;

    const int retryTop = textRect.bottom() + 1 + m_extraOffset;
    // Retry sits above Cancel; keep them apart even with a tall button style.
    const int cancelTop = retryTop + std::max(20, buttonHeight + 4);
    m_retryButton->setGeometry(left, retryTop, buttonWidth, buttonHeight);
    m_cancel->setGeometry(left, cancelTop, buttonWidth, buttonHeight);
    m_text->setGeometry(textRect);
    if (m_bar)
        m_bar->setGeometry(textRect.left(), cancelTop + kEdge, std::max(0, left - 10 - textRect.left()),
                           std::max(0, buttonHeight - 2 * kEdge));
    if (m_checkBox)
    {
        QSize box = m_checkBox->sizeHint();
        m_checkBox->setGeometry(textRect.left(), retryTop, std::max(0, left - 10 - textRect.left()), box.height());
    }
    m_wnd->resize(m_width + 20, textHeight + 2 * buttonHeight + m_extraOffset + 30);
}

bool CProgressWnd::SetText(const std::string& text)
{
    if (!m_wnd)
        return false;
    m_text->setText(QString::fromStdString(text.substr(0, 511)));
    // Shown at once: the caller may wait or talk to a device before it pumps again.
    if (m_wnd->isVisible())
        m_text->repaint();
    return true;
}

void CProgressWnd::SetRange(int lower, int upper, int step)
{
    if (!m_bar)
        return;
    m_lower = lower;
    m_upper = upper;
    m_step = step;
    // In marquee mode the new range is only remembered; applying it would stop the animation.
    if (!m_marquee)
        m_bar->setRange(lower, upper);
}

int CProgressWnd::SetStep(int step)
{
    const int previous = m_step;
    m_step = step;
    return previous;
}

int CProgressWnd::SetPos(int position)
{
    if (!m_bar)
        return m_position;
    Show();
    // A bar that was reset can report a value below its minimum, so the returned position is
    // raised to the lower bound.
    const int previous = m_bar->value() < m_lower ? m_lower : m_bar->value();
    // The stored position returns to 0 on reaching the upper bound while the bar stays full. With
    // range 0 to 100, step 30 and position 90, StepIt passes 120: the bar shows 100, m_position
    // becomes 0, and the next step shows 30.
    m_position = position < m_upper ? position : 0;
    // std::clamp requires m_lower to be no greater than m_upper, so SetRange must be given ordered
    // bounds.
    if (!m_marquee)
        m_bar->setValue(std::clamp(position, m_lower, m_upper));
    return previous;
}

int CProgressWnd::StepIt()
{
    if (!m_wnd)
        return m_position;
    Show();
    return SetPos(m_position + m_step);
}

void CProgressWnd::Show()
{
    if (m_wnd && !m_wnd->isVisible())
    {
        m_wnd->show();
        m_wnd->repaint();
    }
}

void CProgressWnd::Hide()
{
    if (m_wnd && m_wnd->isVisible())
        m_wnd->hide();
}

bool CProgressWnd::GoModal()
{
    if (!m_wnd)
    {
        QWidget* main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QMainWindow"))
                main = w;
        if (!Create(main))
            return false;
    }
    // Modality can only change while the window is hidden.
    if (m_wnd->windowModality() != Qt::ApplicationModal)
    {
        const bool visible = m_wnd->isVisible();
        if (visible)
            m_wnd->hide();
        m_wnd->setWindowModality(Qt::ApplicationModal);
    }
    Show();
    m_modal = true;
    if (!m_pumpInstalled)
    {
        // m_pumpInstalled keeps a second GoModal from saving this window's own pump as the
        // previous one.
        m_previousPump = halvane::SetWaitPump([this] { return pumpWhileWaiting(); });
        m_pumpInstalled = true;
    }
    return true;
}

bool CProgressWnd::pumpWhileWaiting()
{
    // PeekAndPump returns at once after a cancel without dispatching anything, so events are
    // processed here directly. Otherwise the Escape choice of the caller's last PeekAndPump is
    // passed on unchanged.
    if (Cancelled())
        QCoreApplication::processEvents(); // still painted while the operation winds down
    else
        PeekAndPump(m_escapeCancels);
    return !Cancelled();
}

bool CProgressWnd::PeekAndPump(bool cancelOnEscape)
{
    if (m_modal && m_wnd && !m_wnd->isActiveWindow())
        m_wnd->activateWindow();
    if (Cancelled())
        return false;
    // The outer call owns the event filter and the Escape setting. Running the full sequence here
    // would remove the filter and clear m_pumping while the outer pump is still dispatching.
    if (m_pumping) // a handler run by this pump pumped again
    {
        QCoreApplication::processEvents();
        return !Cancelled();
    }
    m_pumping = true;
    m_escapeCancels = cancelOnEscape;
    // A filter on the application sees key presses for whichever widget has the focus, and it is
    // in place only while this pump runs.
    qApp->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
    m_pumping = false;
    return !Cancelled();
}

bool CProgressWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (m_pumping && m_escapeCancels && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
    {
        // OnCancel ignores the request while Cancel is disabled, but the key is swallowed either
        // way.
        OnCancel();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CProgressWnd::OnCancel()
{
    if (!m_cancel || !m_cancel->isEnabled())
        return;
    if (m_keepPosition)
        SavePosition();
    if (m_parent && m_parent->isVisible())
        m_parent->activateWindow();
    // Only the flag is set. The window stays up until the caller sees Cancelled and ends its work.
    m_cancelled = true;
}

void CProgressWnd::OnRetry()
{
    if (m_wnd && m_wnd->isVisible() && m_retryButton && !m_retryButton->isHidden())
        m_retry = true;
}

void CProgressWnd::HideRetry(bool hide)
{
    if (!m_retryButton)
        return;
    if (hide)
    {
        m_retryButton->hide();
        m_retry = false;
    }
    else
        m_retryButton->show();
}

void CProgressWnd::EnableCancel(bool enable)
{
    if (m_cancel)
        m_cancel->setEnabled(enable);
}

void CProgressWnd::SetTitle(const std::string& title)
{
    m_title = title;
    if (m_wnd)
        m_wnd->setWindowTitle(QString::fromStdString(m_title));
}

void CProgressWnd::SetMarqueeStyle()
{
    m_marquee = true;
    if (m_bar)
        m_bar->setRange(0, 0);
}

void CProgressWnd::ClearMarqueeStyle()
{
    m_marquee = false;
    if (m_bar)
    {
        // The range comes before the value, because QProgressBar ignores a value outside its
        // current range.
        m_bar->setRange(m_lower, m_upper);
        m_bar->setValue(std::clamp(m_position, m_lower, m_upper));
    }
}

void CProgressWnd::SetCheckBox(QAbstractButton* box)
{
    m_checkBox = box;
    if (box && m_wnd)
    {
        box->setParent(m_wnd);
        // setParent hides a widget, so the box has to be shown again.
        box->show();
        layoutControls();
    }
}

QFont CProgressWnd::GetFont() const
{
    return m_wnd ? m_wnd->font() : QApplication::font("QMessageBox");
}

void CProgressWnd::RestorePosition()
{
    if (!m_wnd)
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const std::optional<QPoint> stored = loadPosition();
    const QPoint p = stored.value_or(QPoint(-1, -1));
    // A missing position becomes -1,-1 and fails this test like any point off the primary screen.
    // On a 1920 by 1080 screen, a stored 1920,10 is centred, while 1919,10 is used as it is.
    if (p.x() < 0 || p.y() < 0 || p.x() >= area.width() || p.y() >= area.height())
        m_wnd->move(area.center() - m_wnd->rect().center());
    else
        m_wnd->move(p);
}

void CProgressWnd::SavePosition()
{
    if (m_wnd)
        savePosition(m_wnd->pos());
}

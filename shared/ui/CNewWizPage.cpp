/*
 * Builds and tears down the window of one wizard page: a painted strip at the left and an empty
 * content area beside it. The sheet calls createWindow, which lays out both parts and then lets
 * the virtual OnInitDialog set the colours and, in derived pages, add the controls. The window is
 * a child of the sheet but is tracked through QPointer, so either side may delete it without
 * leaving a stale pointer here.
 */
#include "ui/CNewWizPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "ui/CNewWizDialog.h"

namespace
{
// The picture strip at the left of every page: a measured bridge's step drawn over a dark gradient.
QPixmap stripPicture(QSize size)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(24, 52, 92));
    g.setColorAt(1, QColor(8, 20, 40));
    p.fillRect(pixmap.rect(), g);
    const double w = size.width(), h = size.height();
    QPen pen(QColor(120, 190, 255), 2);
    p.setPen(pen);
    QPainterPath step;
    const double low = h * 0.72, high = h * 0.52;
    step.moveTo(w * 0.08, low);
    step.lineTo(w * 0.35, low);
    step.lineTo(w * 0.35, high);
    step.lineTo(w * 0.65, high);
    step.lineTo(w * 0.65, low);
    step.lineTo(w * 0.92, low);
    p.drawPath(step);
    // The four arms of a Wheatstone bridge above it.
    const QPointF top(w / 2, h * 0.12), right(w * 0.78, h * 0.26), bottom(w / 2, h * 0.40), left(w * 0.22, h * 0.26);
    p.setPen(QPen(QColor(230, 236, 244), 2));
    p.drawPolygon(QPolygonF({top, right, bottom, left}));
    p.setBrush(QColor(230, 236, 244));
    for (QPointF c : {top, right, bottom, left})
        p.drawEllipse(c, 3, 3);
    return pixmap;
}
} // namespace

CNewWizPage::CNewWizPage(unsigned dialogId, QWidget*) : m_dialogId(dialogId) {}

CNewWizPage::~CNewWizPage()
{
    // Null when the sheet already deleted the window as its child; deleting null does nothing.
    delete m_window.data();
}

bool CNewWizPage::createWindow(CNewWizDialog* sheet, QWidget* parent)
{
    auto* window = new QWidget(parent);
    window->setObjectName(QStringLiteral("page%1").arg(m_dialogId));
    // An explicitly hidden child stays hidden when its parent is shown; otherwise the page could
    // appear along with the sheet.
    window->hide();
    // A page fills the sheet's placeholder, one dialog unit wider than it.
    const QSize size = sheet->PageSize();
    window->resize(size);
    auto* layout = new QHBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QLabel(window);
    const QSize stripSize(sheet->DialogUnits(107, 0).width(), size.height());
    strip->setFixedSize(stripSize);
    strip->setPixmap(stripPicture(stripSize));
    layout->addWidget(strip);
    auto* content = new QWidget(window);
    content->setObjectName(QStringLiteral("content"));
    layout->addWidget(content, 1);
    // Set before OnInitDialog, which reaches the window and the content through these members.
    m_window = window;
    m_content = content;
    m_parentWizard = sheet;
    if (!OnInitDialog())
    {
        // Deleting the window also clears m_window and m_content, as the content is its child.
        delete window;
        m_parentWizard = nullptr;
        return false;
    }
    m_created = true;
    return true;
}

void CNewWizPage::destroyWindow()
{
    delete m_window.data();
    // With the flag cleared, a later activation builds a new window.
    m_created = false;
}

bool CNewWizPage::OnInitDialog()
{
    // Pages are white whatever the style paints dialogs with; text stays black.
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, Qt::white);
    m_window->setPalette(palette);
    // A plain child widget does not paint its own background, so without this the white would not
    // show.
    m_window->setAutoFillBackground(true);
    return true;
}

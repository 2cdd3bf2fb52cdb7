/*
 * Runs a modal sheet that shows one page at a time and asks the pages before it moves or closes.
 * AddPage fills the list first, then DoModal sets the buttons, shows the first page and enters the
 * event loop. Back and Next get their target from the active page and pass it to activate, which
 * builds a page's window on its first visit and swaps it with the old one. Finish and Cancel need
 * the pages' consent, then go through done, which closes the dialog and destroys the page windows.
 * The page objects are not owned and must outlive the run.
 */
#include "ui/CNewWizDialog.h"

#include <QFontMetrics>
#include <QFrame>
#include <QPushButton>
#include <algorithm>

#include "ui/CNewWizPage.h"

CNewWizDialog::CNewWizDialog(unsigned dialogId, QWidget* parent, int widthDlu, int heightDlu) : QDialog(parent)
{
    setObjectName(QStringLiteral("wizard%1").arg(dialogId));
    setFixedSize(DialogUnits(widthDlu, heightDlu));
    // At the default 320 x 221 units the buttons start at 200 and, being 14 high, end 7 above the
    // bottom edge; the placeholder stops at 193. Finish spans 265 to 315 across.
    const int buttonTop = heightDlu - 21;
    m_placeholder = new QFrame(this);
    m_placeholder->setFrameShape(QFrame::Box);
    m_placeholder->setGeometry(QRect(QPoint(0, 0), DialogUnits(widthDlu, buttonTop - 7)));
    auto button = [&](const char* text, int id, int leftFromRight)
    {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QStringLiteral("button%1").arg(id));
        const QSize at = DialogUnits(widthDlu - leftFromRight, buttonTop);
        b->setGeometry(QRect(QPoint(at.width(), at.height()), DialogUnits(50, 14)));
        // Qt makes a dialog's push buttons auto-default, so Enter typed in a page's edit would
        // otherwise click one of them.
        b->setAutoDefault(false);
        return b;
    };
    m_back = button("< Back", ID_WIZBACK, 215);
    m_next = button("Next >", ID_WIZNEXT, 165);
    m_cancel = button("Cancel", IDCANCEL, 110);
    m_finish = button("Finish", ID_WIZFINISH, 55);
    connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { OnFinish(); });
}

// Page windows still here (a page refused to be left) go with the sheet's children; the pages themselves live on
// and are not asked again, since their owner may already have deleted them.
CNewWizDialog::~CNewWizDialog() = default;

QSize CNewWizDialog::DialogUnits(int widthDlu, int heightDlu) const
{
    // Four horizontal units make one average character width and eight vertical ones the font
    // height. With a width of 6 and a height of 16 pixels, 50 x 14 units become 75 x 28.
    const QFontMetrics m(font());
    const double x = m.averageCharWidth() / 4.0, y = m.height() / 8.0;
    return QSize(static_cast<int>(widthDlu * x + 0.5), static_cast<int>(heightDlu * y + 0.5));
}

QSize CNewWizDialog::PageSize() const
{
    return m_placeholder->size() + QSize(DialogUnits(1, 0).width(), 0);
}

void CNewWizDialog::AddPage(CNewWizPage* page, unsigned dialogId)
{
    if (!page)
        return;
    page->m_dialogId = dialogId;
    m_pages.push_back(page);
}

CNewWizPage* CNewWizDialog::GetPageByID(unsigned dialogId) const
{
    for (CNewWizPage* page : m_pages)
        if (page->DialogId() == dialogId)
            return page;
    return nullptr;
}

int CNewWizDialog::GetActiveIndex() const
{
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->IsActive())
            return static_cast<int>(i);
    return -1;
}

CNewWizPage* CNewWizDialog::GetPage(int position) const
{
    if (position < 0 || position >= PageCount())
        return nullptr;
    return m_pages[static_cast<std::size_t>(position)];
}

QPushButton* CNewWizDialog::Button(int id) const
{
    switch (id)
    {
    case ID_WIZBACK:
        return m_back;
    case ID_WIZNEXT:
        return m_next;
    case ID_WIZFINISH:
        return m_finish;
    case IDCANCEL:
        return m_cancel;
    default:
        return nullptr;
    }
}

void CNewWizDialog::EnableFinish(bool enable)
{
    m_finish->setEnabled(enable);
}

void CNewWizDialog::EnableNext(bool enable)
{
    m_next->setEnabled(enable);
}

bool CNewWizDialog::DeactivatePage()
{
    for (CNewWizPage* page : m_pages)
    {
        if (!page->IsActive())
            continue;
        if (!page->OnKillActive())
            return false;
        if (page->Window())
            page->Window()->hide();
        page->m_active = false;
        return true;
    }
    return true;
}

bool CNewWizDialog::ActivatePage(CNewWizPage* page)
{
    return activate(page, nullptr);
}

bool CNewWizDialog::activate(CNewWizPage* page, const std::function<void()>& buttonRules)
{
    if (!page)
        return false;
    // The new page is built before the old one is asked to leave, so a failed build leaves the
    // current page on screen.
    if (!page->IsCreated())
    {
        if (!page->createWindow(this, this))
            return false;
        if (!page->OnCreatePage())
            return false;
    }
    if (!DeactivatePage())
        return false;
    QWidget* window = page->Window();
    window->move(m_placeholder->geometry().topLeft());
    window->setEnabled(true);
    window->show();
    window->raise();
    window->update();
    // The sheet's rules first, so that what the page sets on entry (a Next it disables until a test) stands.
    if (buttonRules)
        buttonRules();
    // The old page's flag is already cleared and the new one's not yet set, so GetActiveIndex
    // gives -1 while OnSetActive runs, and a Back or Next called from there does nothing.
    page->OnSetActive();
    page->m_active = true;
    return true;
}

bool CNewWizDialog::OnInitDialog()
{
    if (m_started)
        return true;
    m_started = true;
    // destroyPages leaves the active flag set, so a page reused from an earlier sheet could still
    // count as active here.
    DeactivatePage();
    m_back->setEnabled(false);
    const bool single = m_pages.size() < 2;
    m_finish->setEnabled(single);
    m_next->setEnabled(!single);
    if (!m_pages.empty())
        ActivatePage(m_pages.front());
    return true;
}

int CNewWizDialog::DoModal()
{
    OnInitDialog();
    return exec();
}

void CNewWizDialog::OnBack()
{
    const int index = GetActiveIndex();
    if (index < 0)
        return;
    const long r = m_pages[static_cast<std::size_t>(index)]->OnWizardBack();
    if (r == -1)
        return;
    // A neighbour beyond the end of the list or an unknown id gives null, and the click then
    // changes nothing.
    CNewWizPage* target = r != 0 ? GetPageByID(static_cast<unsigned>(r)) : GetPage(index - 1);
    if (!target)
        return;
    activate(target,
             [&]
             {
                 if (target == m_pages.front())
                     m_back->setEnabled(false);
                 // Going back only takes Finish away; a route that leads back to the last page
                 // leaves the button as it was.
                 if (target != m_pages.back())
                     m_finish->setEnabled(false);
                 m_next->setEnabled(true);
             });
}

void CNewWizDialog::OnNext()
{
    const int index = GetActiveIndex();
    if (index < 0)
        return;
    const long r = m_pages[static_cast<std::size_t>(index)]->OnWizardNext();
    if (r == -1)
        return;
    CNewWizPage* target = r != 0 ? GetPageByID(static_cast<unsigned>(r)) : GetPage(index + 1);
    if (!target)
        return;
    activate(target,
             [&]
             {
                 m_back->setEnabled(target != m_pages.front());
                 m_finish->setEnabled(target == m_pages.back());
             });
}

void CNewWizDialog::OnFinish()
{
    const int index = GetActiveIndex();
    // The active page is asked OnKillActive here and again in destroyPages once the dialog closes,
    // so that handler must bear repeated calls.
    if (index >= 0 && !m_pages[static_cast<std::size_t>(index)]->OnKillActive())
        return;
    for (CNewWizPage* page : m_pages)
        if (page->IsCreated() && !page->OnWizardFinish())
            return;
    done(ID_WIZFINISH);
}

void CNewWizDialog::OnCancel()
{
    for (CNewWizPage* page : m_pages)
        if (page->IsCreated() && !page->OnQueryCancel())
            return;
    done(IDCANCEL);
}

void CNewWizDialog::reject()
{
    // Escape and the close box ask the pages as Cancel does.
    OnCancel();
}

void CNewWizDialog::done(int result)
{
    QDialog::done(result);
    destroyPages();
}

void CNewWizDialog::destroyPages()
{
    for (CNewWizPage* page : m_pages)
    {
        if (!page->IsCreated() || !page->OnKillActive())
            continue;
        // OnDestroyPage runs while the controls still exist, the last chance to read them.
        page->OnDestroyPage();
        page->destroyWindow();
    }
}

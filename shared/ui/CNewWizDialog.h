#pragma once
// The sheet of the calibration wizards: "< Back", "Next >", "Cancel" and "Finish" under a placeholder in which the
// pages are shown one at a time. Pages choose the route (their Back and Next results) and enable Next and Finish
// themselves while they work; the sheet applies its button rules after each move.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <vector>

class CNewWizPage;
class QFrame;
class QPushButton;

class CNewWizDialog : public QDialog
{
    Q_OBJECT

  public:
    enum : int
    {
        IDOK = 1,
        IDCANCEL = 2,
        ID_WIZBACK = 12323,
        ID_WIZNEXT = 12324,
        ID_WIZFINISH = 12325,
    };

    // The sheet is width x height dialog units, with its placeholder filling all but the button row.
    CNewWizDialog(unsigned dialogId, QWidget* parent = nullptr, int widthDlu = 320, int heightDlu = 221);
    ~CNewWizDialog() override;

    void AddPage(CNewWizPage* page, unsigned dialogId);
    void SetPlaceholderID(int controlId) { m_placeholderId = controlId; }
    int PlaceholderID() const { return m_placeholderId; }

    bool ActivatePage(CNewWizPage* page);
    bool DeactivatePage();
    CNewWizPage* GetPageByID(unsigned dialogId) const;
    int GetActiveIndex() const;
    CNewWizPage* GetPage(int position) const;
    int PageCount() const { return static_cast<int>(m_pages.size()); }

    void EnableFinish(bool enable);
    void EnableNext(bool enable);
    QPushButton* Button(int id) const;

    // Starts the wizard (when not started yet) and runs it modally: ID_WIZFINISH or IDCANCEL.
    int DoModal();
    // Shows the first page and sets the buttons; DoModal does it, tests may call it to drive a sheet unshown.
    virtual bool OnInitDialog();

    void OnBack();
    void OnNext();
    void OnFinish();
    virtual void OnCancel();

    // The size of the pages: the placeholder's, one dialog unit wider.
    QSize PageSize() const;
    // Pixels of a dialog-unit size in this sheet's font.
    QSize DialogUnits(int widthDlu, int heightDlu) const;

    void reject() override;

  protected:
    void done(int result) override;

  private:
    // Shows the page; the move's button rules run after the page is shown and before it is told it is active.
    bool activate(CNewWizPage* page, const std::function<void()>& buttonRules);
    void destroyPages();

    std::vector<CNewWizPage*> m_pages;
    int m_placeholderId = 0;
    bool m_started = false;
    QFrame* m_placeholder = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_finish = nullptr;
};

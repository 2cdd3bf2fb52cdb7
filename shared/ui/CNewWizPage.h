#pragma once
// One page of a calibration wizard. The page object belongs to whoever made it and outlives the sheet, so its
// results can be read after the wizard ends; its window (the controls) exists only from its first activation until
// the sheet is destroyed, and is built by OnInitDialog.
#include <QPointer>
#include <QWidget>

class CNewWizDialog;

class CNewWizPage
{
  public:
    explicit CNewWizPage(unsigned dialogId, QWidget* parent = nullptr);
    virtual ~CNewWizPage();
    CNewWizPage(const CNewWizPage&) = delete;
    CNewWizPage& operator=(const CNewWizPage&) = delete;

    // Called once, right after the window was built; false keeps the current page.
    virtual bool OnCreatePage() { return true; }
    virtual void OnDestroyPage() {}
    // False keeps the page shown.
    virtual bool OnKillActive() { return true; }
    virtual void OnSetActive() {}
    // False stops Cancel.
    virtual bool OnQueryCancel() { return true; }
    // -1 stays, 0 goes to the neighbouring page of the list, anything else is the dialog id of the page to show.
    virtual long OnWizardBack() { return 0; }
    virtual long OnWizardNext() { return 0; }
    // Asked of every page that was ever shown; false keeps the wizard open.
    virtual bool OnWizardFinish() { return true; }

    unsigned DialogId() const { return m_dialogId; }
    bool IsCreated() const { return m_created; }
    bool IsActive() const { return m_active; }
    CNewWizDialog* Wizard() const { return m_parentWizard; }
    // The page's window while it exists, else null.
    QWidget* Window() const { return m_window; }
    // The part of the window right of the picture strip, where a page puts its controls.
    QWidget* Content() const { return m_content; }

  protected:
    // Builds the page's controls into Content(); pages that override it call this one first. False when the window
    // cannot be made.
    virtual bool OnInitDialog();

  private:
    friend class CNewWizDialog;
    bool createWindow(CNewWizDialog* sheet, QWidget* parent);
    void destroyWindow();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    CNewWizDialog* m_parentWizard = nullptr;
    bool m_created = false;
    bool m_active = false;
    unsigned m_dialogId;
};

#pragma once
// One page of the preferences dialog: a child window made the first time the
// dialog shows it, which reads its controls back when the dialog takes OK.
#include <QWidget>

class CSAPrefsSubDlg : public QWidget
{
    Q_OBJECT

  public:
    explicit CSAPrefsSubDlg(int templateId);

    int TemplateId() const { return m_templateId; }
    bool HasWindow() const { return m_created; }
    // Builds the page's controls under `parent`; once only.
    void Create(QWidget* parent);

    // Reads the controls into the members; false (after telling the user why)
    // when a field is refused.
    virtual bool DoDataExchange() { return true; }
    virtual void OnOK() {}
    virtual void OnCancel() {}

  protected:
    virtual void OnInitDialog() {}
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int m_templateId;
    bool m_created = false;
};

#pragma once
// The preferences dialog: a tree of page captions on the left, the caption
// band and the selected page on the right. It knows nothing of what the pages
// edit; on OK every page that was ever shown checks and keeps its fields.
#include <QDialog>
#include <QString>
#include <vector>

class CSAPrefsStatic;
class CSAPrefsSubDlg;
class QGridLayout;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

struct SPrefsPage
{
    CSAPrefsSubDlg* page;
    int templateId;
    QString caption;
};

class CSAPrefsDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit CSAPrefsDialog(QWidget* parent = nullptr);
    ~CSAPrefsDialog() override;

    // The pages stay the caller's. Refused once the dialog has opened.
    bool AddPage(CSAPrefsSubDlg& page, const QString& caption);
    void SetTitle(const QString& title) { m_title = title; }
    void SetStartPage(CSAPrefsSubDlg* page) { m_startPage = page; }
    void SetConstantText(const QString& text) { m_constantText = text; }

    bool ShowPage(int index);
    bool ShowPageByWindow(CSAPrefsSubDlg* page);
    int CurrentPage() const { return m_currentPage; }
    CSAPrefsStatic* Caption() const { return m_caption; }
    QTreeWidget* Tree() const { return m_tree; }

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void onSelectionChanged();
    QTreeWidgetItem* itemOf(const CSAPrefsSubDlg* page) const;

    std::vector<SPrefsPage*> m_pages;
    std::vector<QTreeWidgetItem*> m_pageItems;
    QTreeWidget* m_tree;
    QWidget* m_frame;
    QGridLayout* m_frameLayout;
    CSAPrefsStatic* m_caption;
    QString m_title = "Untitled";
    QString m_constantText;
    CSAPrefsSubDlg* m_startPage = nullptr;
    int m_currentPage = -1;
    bool m_opened = false;
};

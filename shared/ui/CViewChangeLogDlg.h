#pragma once
// "Change Log": a firmware package's change-log text, read-only, saved to a text file on request. The node and the
// base-station firmware upgrade dialogs open it alike.
#include <QDialog>
#include <string>

class CViewChangeLogDlg : public QDialog
{
  public:
    // A leading UTF-8 byte-order mark is dropped from what is shown and saved.
    CViewChangeLogDlg(const std::string& text, QWidget* parent = nullptr);
    void OnSaveAs();
    const std::string& Text() const { return m_text; }
    // Writes the text to the file, replacing it; false (the user told) when it cannot be written.
    bool SaveTo(const std::string& path);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::string m_text;
    bool m_sized = false;
};

#pragma once
// The frame of the per-model configuration windows: Apply saves and stays, OK saves and closes only when nothing
// failed (a failed save keeps the window and the user's values), Close and Esc end the window without writing.
#include <QDialog>
#include <string>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace pellum::config
{
class ModelConfigDialog : public QDialog
{
  public:
    ModelConfigDialog(QWidget* parent, const std::string& title, const char* closeText = "Close");

    int OnApply();
    void accept() override;
    void reject() override;

    QPushButton* m_apply;
    QPushButton* m_ok;
    QPushButton* m_close;

  protected:
    // The save: negative when it failed or refused (the window stays).
    virtual int save() = 0;
    // Shows the values again after a save.
    virtual void refresh() {}
    // Where the window's controls go, above the buttons.
    QVBoxLayout* body() const { return m_body; }
    bool m_applied = false;

  private:
    QVBoxLayout* m_body;
};
} // namespace pellum::config

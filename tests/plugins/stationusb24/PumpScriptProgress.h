#pragma once
// A progress window whose pumps run a test's script, for the loops that wait on the user.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/IProgress.h"

namespace halvane::test
{
// A progress window whose pumps follow a script: the n-th pump may click the check box, record the listeners, or
// press "Stop".
struct ScriptRecord
{
    int pumps = 0;
    bool cancel = false;
    QAbstractButton* box = nullptr; // valid only during the run
    std::string boxText;
    std::vector<std::string> texts;
    std::function<void(int pump, QAbstractButton* box)> onPump;
};

// A window that shows nothing, takes every call and is never cancelled; the test windows answer only what they
// script.
class QuietProgress : public halvane::IProgress
{
  public:
    using IProgress::SetText;
    void SetWindowSize(int, int, int) override {}
    void SetTitle(const std::string&) override {}
    bool SetText(const std::string&) override { return true; }
    void SetRange(int, int, int) override {}
    int SetStep(int) override { return 0; }
    int SetPos(int) override { return 0; }
    int StepIt() override { return 0; }
    void Show() override {}
    void Hide() override {}
    bool GoModal() override { return true; }
    bool PeekAndPump(bool) override { return true; }
    bool Cancelled() const override { return false; }
    void ResetCancel() override {}
    bool RetryRequested() const override { return false; }
    void HideRetry(bool) override {}
    void EnableCancel(bool) override {}
    void SetMarqueeStyle() override {}
    void ClearMarqueeStyle() override {}
    void SetCheckBox(QAbstractButton*) override {}
};

class ScriptProgress final : public QuietProgress
{
  public:
    explicit ScriptProgress(std::shared_ptr<ScriptRecord> record) : r(std::move(record)) {}
    using IProgress::SetText;
    bool SetText(const std::string& t) override
    {
        r->texts.push_back(t);
        return true;
    }
    bool PeekAndPump(bool) override
    {
        ++r->pumps;
        if (r->onPump)
            r->onPump(r->pumps, r->box);
        return !r->cancel;
    }
    bool Cancelled() const override { return r->cancel; }
    void ResetCancel() override { r->cancel = false; }
    void SetCheckBox(QAbstractButton* b) override
    {
        r->box = b;
        r->boxText = b->text().toStdString();
    }

  private:
    std::shared_ptr<ScriptRecord> r;
};

// For its lifetime: the first real progress window shown is read, then stopped with its own Cancel button, as a
// user would.
class StopFirstProgressWindow
{
  public:
    StopFirstProgressWindow()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }
    std::string title, buttonText, checkBoxText; // empty until a window was seen

  private:
    void look()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "progressWindow" && top->isVisible() && title.empty())
            {
                title = top->windowTitle().toStdString();
                if (auto* box = top->findChild<QCheckBox*>())
                    checkBoxText = box->text().toStdString();
                auto* button = top->findChild<QPushButton*>("progressCancel");
                buttonText = button->text().toStdString();
                button->click();
            }
    }
    QTimer m_timer;
};

} // namespace halvane::test

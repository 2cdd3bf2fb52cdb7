#pragma once
#include "model/Termination.h"
// The progress window of long node and base-station operations: message
// lines, an optional bar, Cancel and a Retry button that stays hidden unless
// asked for. The caller runs its work on the user-interface thread and pumps
// between steps.
#include "services/IProgress.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressWnd : public QObject, public halvane::IProgress
{
    Q_OBJECT

  public:
    CProgressWnd(QWidget* parent, const char* title, bool smooth = false, bool showProgressBar = true,
                 bool marquee = false, const std::string& cancelText = "");
    ~CProgressWnd() override;

    bool Create(QWidget* parent);
    bool DestroyWindow();

    using IProgress::SetText;
    void SetWindowSize(int textLines, int width, int extraOffset = 0) override;
    void SetTitle(const std::string& title) override;
    bool SetText(const std::string& text) override;
    void SetRange(int lower, int upper, int step = 1) override;
    int SetStep(int step) override;
    int SetPos(int position) override;
    int StepIt() override;
    void Show() override;
    void Hide() override;
    bool GoModal() override;
    bool PeekAndPump(bool cancelOnEscape = true) override;
    // A termination signal cancels every window; Reset Cancel does not undo that.
    bool Cancelled() const override { return m_cancelled || halvane::TerminationRequested(); }
    void ResetCancel() override { m_cancelled = false; }
    bool RetryRequested() const override { return m_retry; }
    void HideRetry(bool hide) override;
    void EnableCancel(bool enable) override;
    void SetMarqueeStyle() override;
    void ClearMarqueeStyle() override;
    void SetCheckBox(QAbstractButton* box) override;

    QFont GetFont() const;
    void SetKeepPosition(bool keep) { m_keepPosition = keep; }
    void RestorePosition();
    void SavePosition();

    // Where the last position lives; the program points this at its profile.
    struct PositionStore
    {
        std::function<std::optional<QPoint>()> load;
        std::function<void(QPoint)> save;
    };
    static void SetPositionStore(PositionStore store);

    // For tests and for callers that lay out around the window.
    QWidget* window() const { return m_wnd; }
    QLabel* messageLabel() const { return m_text; }
    QProgressBar* progressBar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* retryButton() const { return m_retryButton; }
    bool IsModal() const { return m_modal; }
    int Position() const { return m_position; }

  public slots:
    void OnCancel();
    void OnRetry();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void layoutControls();
    bool pumpWhileWaiting();

    bool m_cancelled = false;
    bool m_retry = false;
    bool m_modal = false;
    bool m_keepPosition = true;
    bool m_showBar = true;
    bool m_marquee = false;
    bool m_smooth = false;
    bool m_pumping = false;
    bool m_escapeCancels = false;
    bool m_pumpInstalled = false;
    std::function<bool()> m_previousPump;
    int m_position = 0;
    int m_step = 1;
    int m_upper = 100;
    int m_lower = 0;
    int m_textLines = 4;
    int m_width = 390;
    int m_extraOffset = 0;
    QPointer<QWidget> m_wnd;
    QPointer<QWidget> m_parent;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_retryButton = nullptr;
    QPointer<QAbstractButton> m_checkBox;
    std::string m_title = "Progress";
    std::string m_cancelText = " Cancel ";
};

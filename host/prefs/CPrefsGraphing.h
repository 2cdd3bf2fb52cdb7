#pragma once
// The "Graphing" page: graph history length and dropout display.
#include "prefs/CSAPrefsSubDlg.h"

#include <QAbstractSpinBox>

class QCheckBox;

// The history edit with its arrows: what is typed stays as typed (OK checks
// it); the arrows step by 100 within 1000 to 200000.
class ChartHistorySpin : public QAbstractSpinBox
{
    Q_OBJECT

  public:
    explicit ChartHistorySpin(QWidget* parent = nullptr);
    void SetTyped(const QString& text);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  protected:
    StepEnabled stepEnabled() const override;
};

class CPrefsGraphing : public CSAPrefsSubDlg
{
    Q_OBJECT

  public:
    CPrefsGraphing();

    bool DoDataExchange() override;

    int m_chartHistory;
    int m_showDropout;

  protected:
    void OnInitDialog() override;

  private:
    ChartHistorySpin* m_historyEdit = nullptr;
    QCheckBox* m_dropout = nullptr;
};

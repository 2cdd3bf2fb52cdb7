#pragma once
// The sheet of the strain-gauge wizard and its pages other than the two calibration pages: the start page with its
// link test, the auto-balance page, the method page and the completion page.
#include <QString>

#include "ui/CNewWizDialog.h"
#include "ui/CNewWizPage.h"
#include "ui/WizardText.h"

class CNode;
class CStaticColor;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tensora
{
enum : unsigned
{
    kPageStart = 139,
    kPageAutoBalance = 142,
    kPageMethod = 143,
    kPageShunt = 145,
    kPageExternalShunt = 150,
    kPageComplete = 151,
};

class CMasterDlg : public CNewWizDialog
{
  public:
    explicit CMasterDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};

// A label in the page's own white, for the static texts of the pages.
using halvane::PageText;
using halvane::StatusLine;

class CStart : public CNewWizPage
{
  public:
    CStart(CNode* node, unsigned char preselected, QWidget* parent = nullptr);
    void OnSetActive() override;
    long OnWizardNext() override;
    void OnTestSettings();
    // The channel list's selection (0-based), kept when the page's window is gone.
    int ChannelSelection() const { return m_selection; }
    unsigned char Preselected() const { return m_preselected; }

    QComboBox* ChannelList() const { return m_channels; }
    QPushButton* TestButton() const { return m_test; }
    CStaticColor* Status() const { return m_status; }

  protected:
    bool OnInitDialog() override;

  private:
    CNode* m_node;
    unsigned char m_preselected;
    int m_selection = 0;
    QLabel* m_com = nullptr;
    QLabel* m_address = nullptr;
    QComboBox* m_channels = nullptr;
    QPushButton* m_test = nullptr;
    CStaticColor* m_status = nullptr;
    CStaticColor* m_instruction = nullptr;
};

class CAutoBalance : public CNewWizPage
{
  public:
    CAutoBalance(CNode* node, CStart* start, QWidget* parent = nullptr);
    void OnSetActive() override;
    void OnAutoBalance();
    QPushButton* BalanceButton() const { return m_balance; }
    CStaticColor* Status() const { return m_status; }

  protected:
    bool OnInitDialog() override;

  private:
    CNode* m_node;
    CStart* m_start;
    unsigned char m_channel = 1;
    QPushButton* m_balance = nullptr;
    QLabel* m_com = nullptr;
    QLabel* m_address = nullptr;
    QLabel* m_channelText = nullptr;
    CStaticColor* m_status = nullptr;
    CStaticColor* m_instruction = nullptr;
};

class CStrainManual : public CNewWizPage
{
  public:
    explicit CStrainManual(CNode* node, QWidget* parent = nullptr);
    long OnWizardNext() override;
    // 0: the node's shunt calibration, 1: an external shunt.
    int Method() const { return m_method; }
    QRadioButton* ExternalButton() const { return m_external; }
    QRadioButton* NodeButton() const { return m_wizard; }

  protected:
    bool OnInitDialog() override;

  private:
    CNode* m_node;
    int m_method = 0;
    QRadioButton* m_wizard = nullptr;
    QRadioButton* m_external = nullptr;
};

class CComplete : public CNewWizPage
{
  public:
    CComplete(CNode* node, CStart* start, CStrainManual* method, QWidget* parent = nullptr);
    void OnSetActive() override;
    long OnWizardBack() override;
    long OnWizardNext() override;
    QLabel* Summary() const { return m_summary; }
    QLabel* SlopeText() const { return m_slope; }
    QLabel* OffsetText() const { return m_offset; }

  protected:
    bool OnInitDialog() override;

  private:
    CNode* m_node;
    CStart* m_start;
    CStrainManual* m_method;
    int m_channel = 0;
    QLabel* m_summary = nullptr;
    QLabel* m_address = nullptr;
    QLabel* m_channelText = nullptr;
    QLabel* m_slope = nullptr;
    QLabel* m_offset = nullptr;
};
} // namespace tensora

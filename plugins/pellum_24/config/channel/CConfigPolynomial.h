#pragma once
// "Polynomial Config": the three segments of a node's polynomial conversion and the breaks between them, edited in
// the caller's copy of the polynomial image. Every stored change goes to that copy at once; the caller keeps it
// after OK and drops it after Cancel.
#include <QDialog>
#include <array>

#include "config/channel/PolynomialConfiguration.h"

class CNode;
class CEditNumericFloat;
class EE_Polynomial;
class QLabel;
class QPushButton;

class CConfigPolynomial : public QDialog
{
  public:
    struct PolynomialValues
    {
        std::array<CEditNumericFloat*, pellum::config::PolynomialConfiguration::kTerms> coefficients{};
        QLabel* order = nullptr;
        QLabel* equation = nullptr;
        QLabel* range = nullptr;
        char letter = 'A';
    };

    CConfigPolynomial(CNode* node, EE_Polynomial* image, QWidget* parent = nullptr);

    void OnEnChangeBreak1();
    void OnEnChangeBreak2();
    void OnEnKillfocusBreak1();
    void OnEnKillfocusBreak2();
    void OnEnKillfocusCoefficient(int segment, int power);
    void OnEnChangeCoefficient(int segment, int power);
    void OnBnClickedOk();

    const pellum::config::PolynomialConfiguration& Logic() const { return m_logic; }
    CEditNumericFloat* Edit(int field) const;

    std::array<PolynomialValues, pellum::config::PolynomialConfiguration::kSegments> m_segments;
    CEditNumericFloat* m_break1;
    CEditNumericFloat* m_break2;
    QLabel* m_unit1;
    QLabel* m_unit2;
    QLabel* m_error;
    QPushButton* m_ok;
    QPushButton* m_cancel;

  private:
    void changed(int field);
    void left(int field);
    void showSegment(int segment);
    void showError();

    pellum::config::PolynomialConfiguration m_logic;
};

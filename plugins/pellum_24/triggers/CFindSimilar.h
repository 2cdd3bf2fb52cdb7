#pragma once
// "Find Similar Triggers": the triggers that share one property with a given trigger.
#include "triggers/CTriggerList.h"

class QComboBox;

class CFindSimilar : public CTriggerList
{
  public:
    // The reference trigger stays the caller's.
    CFindSimilar(const STrigger* reference, QWidget* parent);
    // Fills the list for the selected property.
    void OnApply();

    QComboBox* m_match; // 11145

  private:
    const STrigger* m_reference;
};

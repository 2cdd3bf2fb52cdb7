// The "Event Driven Sampling:" rows of the synchronized sampling and low duty cycle tabs: one switch shown twice.
#include "config/CConfigContainer.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QWidget* CConfigContainer::eventDrivenRow(bool lowDutyCycle)
{
    const int k = lowDutyCycle ? 1 : 0;
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Event Driven Sampling:", box));
    m_eventEnable[k] = new QCheckBox("Enable", box);
    m_eventEnable[k]->setObjectName(lowDutyCycle ? "11568" : "11477");
    m_eventConfigure[k] = new QPushButton("Configure", box);
    m_eventConfigure[k]->setObjectName(lowDutyCycle ? "11567" : "11552");
    // Keeps Enter in another field of the dialog from pressing Configure.
    m_eventConfigure[k]->setAutoDefault(false);
    layout->addWidget(m_eventEnable[k]);
    layout->addWidget(m_eventConfigure[k]);
    layout->addStretch();
    // setChecked does not emit clicked, so showEventDriven can update both boxes without running
    // this handler again.
    connect(m_eventEnable[k], &QCheckBox::clicked, this,
            [this, lowDutyCycle](bool on)
            {
                if (!on)
                    m_logic.SwitchEventDrivenOff();
                else if (!m_logic.EventDrivenOn())
                    m_logic.EditEventDrivenTriggers(lowDutyCycle, this);
                // Both boxes are set from the logic again: if the editor was left without
                // switching the triggers on, the box just ticked loses its tick.
                showEventDriven();
            });
    connect(m_eventConfigure[k], &QPushButton::clicked, this,
            [this, lowDutyCycle]
            {
                m_logic.EditEventDrivenTriggers(lowDutyCycle, this);
                showEventDriven();
            });
    return box;
}

void CConfigContainer::showEventDriven()
{
    const bool shown = m_logic.HasEventTriggers();
    const bool on = m_logic.EventDrivenOn();
    for (int k = 0; k < 2; ++k)
    {
        // A null entry is a row that has not been built.
        if (!m_eventEnable[k])
            continue;
        // The parent is the row's own box, so the label and both controls are shown or hidden
        // together.
        m_eventEnable[k]->parentWidget()->setVisible(shown);
        m_eventEnable[k]->setChecked(on);
        m_eventEnable[k]->setEnabled(!m_logic.EventDrivenBlocked());
        m_eventConfigure[k]->setEnabled(on);
    }
}

#pragma once
// The detail pages of the trigger browser: one each for a node, a download session and a trigger.
#include <QWidget>
#include <functional>
#include <vector>

#include "triggers/TriggerRecords.h"

class QLabel;
class QPushButton;

struct STriggerObject
{
    TriggerKind kind = TriggerKind::Node;
    const STriggerNode* node = nullptr;
    const STriggerSession* session = nullptr;
    const STrigger* trigger = nullptr;
};

class CTriggerBrowserPage : public QWidget
{
  public:
    explicit CTriggerBrowserPage(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual void Fill(const STriggerObject& object) = 0;
    // The text a field shows, by its control id; empty for an id the page does not have.
    QString FieldText(int id) const;

  protected:
    QLabel* addField(const QString& label, int id);
};

class CTriggerBrowserNode : public CTriggerBrowserPage
{
  public:
    explicit CTriggerBrowserNode(QWidget* parent = nullptr);
    void Fill(const STriggerObject& object) override;
};

class CTriggerBrowserSession : public CTriggerBrowserPage
{
  public:
    explicit CTriggerBrowserSession(QWidget* parent = nullptr);
    void Fill(const STriggerObject& object) override;
};

class CTriggerBrowserTrigger : public CTriggerBrowserPage
{
  public:
    explicit CTriggerBrowserTrigger(QWidget* parent = nullptr);
    void Fill(const STriggerObject& object) override;
    // Makes the file path field as large as the largest of these paths needs, so that the window is opened wide
    // enough for each of them.
    void ReserveRoomForPaths(const std::vector<std::string>& paths);

    // The copy of the trigger shown, and what its two buttons do with it.
    STrigger m_trigger;
    std::function<void(const STrigger&)> onOpenTrigger;
    std::function<void(const STrigger&)> onOpenFolder;
    QPushButton* m_openTrigger; // 11141
    QPushButton* m_openFolder;  // 11140
};

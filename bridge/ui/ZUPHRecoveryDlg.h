#pragma once
#include "app/RecoveryList.h"
#include "discovery/MDNSListener.h"

#include <QDialog>
#include <QTreeWidget>
#include <memory>
#include <vector>

// Lists the aggregators that probe for their name by multicast DNS while it
// is open, by serial text and address; it adds nothing to the device list.
class ZUPHRecoveryDlg : public QDialog
{
    Q_OBJECT

  public:
    // One listener per IPv4 address of this computer; throws when one cannot
    // be set up (the address cannot be bound or the group not joined).
    explicit ZUPHRecoveryDlg(QWidget* parent = nullptr);
    ZUPHRecoveryDlg(QWidget* parent, const std::vector<boost::asio::ip::address>& addresses);
    ~ZUPHRecoveryDlg() override;

    // Called on a listener's thread.
    void PostResult(std::shared_ptr<MDNSZUPH> result);

    QTreeWidget* List() const { return m_list; }
    size_t ListenerCount() const { return m_listeners.size(); }

  public slots:
    void accept() override {}
    void reject() override;

  protected:
    // Listening starts when the dialog is first shown.
    void showEvent(QShowEvent* event) override;

  private:
    void OnResult(const std::shared_ptr<MDNSZUPH>& result);
    void StopListening();

    QTreeWidget* m_list;
    RecoveryList m_rows;
    std::vector<std::shared_ptr<DNS::MDNSListener>> m_listeners;
    bool m_started = false;
};

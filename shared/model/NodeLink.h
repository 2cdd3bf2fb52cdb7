#pragma once
// The link to a node: the port of its base station and, when the node is heard through a second base station of its
// own, that one's port too. The sequences that open it verify with different tries and close in different orders on
// purpose; each is a named policy here, over CNode's own open, verify and close, and a scope closes on every path.
#include <atomic>

class CNode;

// A second base station that is a link of its own: another object on another port.
bool HasDistinctSecondBasestation(const CNode* node);

// Tries of the second base station's verify (the first base station always gets four).
inline constexpr int kCommandVerifyRetries = 10; // node commands, the download, the node information
inline constexpr int kDialogVerifyRetries = 4;   // EEPROM dialogs and state files

enum class LinkClose
{
    // CNode::ClosePorts: the second base station and, only when that closed, the first; its result.
    Ordered,
    // The first base station and a distinct second one whatever either says; the first nonzero result. The error
    // paths use it, so that a port is never left open behind a failure.
    Each,
    // Ordered, then Each when that failed; Ordered's result.
    Checked,
};

// CNode::VerifyBasestations(0), tried again up to `retries` more times while it fails and `cancel` stays clear; 0,
// the last error, or kLinkCancelled. The ports stay as they are.
inline constexpr int kLinkCancelled = -100;
int VerifyNodeRetrying(CNode* node, int retries, const std::atomic<bool>& cancel);

// Opens both ports and verifies both base stations; on a failure closes each port and returns the error.
int OpenNodeLink(CNode* node, int verifyRetries);
int CloseNodeLink(CNode* node, LinkClose how);

// Closes the link when the scope ends: with the success policy after Close(), else with Each. Open() failing
// leaves nothing to close.
class NodeLinkScope
{
  public:
    explicit NodeLinkScope(CNode* node, LinkClose onSuccess = LinkClose::Checked) : m_node(node), m_how(onSuccess) {}
    NodeLinkScope(const NodeLinkScope&) = delete;
    NodeLinkScope& operator=(const NodeLinkScope&) = delete;
    ~NodeLinkScope();

    int Open(int verifyRetries);
    // The link was opened before the scope began; the scope closes it.
    void Adopt() { m_open = true; }
    // Closes with the success policy now and returns its result.
    int Close();
    // Closes with Each now, as the scope's end would.
    void Abandon();

  private:
    CNode* m_node;
    LinkClose m_how;
    bool m_open = false;
};

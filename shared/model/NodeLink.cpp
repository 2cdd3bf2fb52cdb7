/*
 * Opens, verifies and closes the ports of a node's one or two base stations. OpenNodeLink cleans
 * up after its own failure, CloseNodeLink carries out the closing policies, and NodeLinkScope
 * remembers whether a close is still owed.
 */
#include "model/NodeLink.h"

#include "model/CBasestation.h"
#include "model/CNode.h"

bool HasDistinctSecondBasestation(const CNode* node)
{
    const CBasestation* first = node->m_pBasestation;
    const CBasestation* second = node->m_pSecondBasestation;
    // Two objects on the same port count as one link, so that port is not closed twice.
    return first && second && second != first && second->GetComPort() != first->GetComPort();
}

int VerifyNodeRetrying(CNode* node, int retries, const std::atomic<bool>& cancel)
{
    int verified = node->VerifyBasestations(0);
    // Three retries mean up to four calls; cancel is looked at only before a retry, so the first
    // call is always made.
    for (int i = 0; verified != 0 && i < retries; ++i)
    {
        if (cancel)
            return kLinkCancelled;
        verified = node->VerifyBasestations(0);
    }
    return verified;
}

int OpenNodeLink(CNode* node, int verifyRetries)
{
    int result = node->OpenPorts();
    if (result == 0)
        result = node->VerifyBasestations(verifyRetries);
    if (result != 0)
        CloseNodeLink(node, LinkClose::Each);
    return result;
}

int CloseNodeLink(CNode* node, LinkClose how)
{
    if (!node || !node->m_pBasestation)
        return -1;
    switch (how)
    {
    case LinkClose::Ordered:
        return node->ClosePorts();
    case LinkClose::Each:
    {
        int result = node->m_pBasestation->ClosePort();
        if (HasDistinctSecondBasestation(node))
        {
            const int second = node->m_pSecondBasestation->ClosePort();
            // The first station's error wins; the second's counts only when the first closed well.
            if (result == 0)
                result = second;
        }
        return result;
    }
    case LinkClose::Checked:
    {
        const int result = node->ClosePorts();
        if (result != 0)
            CloseNodeLink(node, LinkClose::Each);
        return result;
    }
    }
    return -1;
}

NodeLinkScope::~NodeLinkScope()
{
    Abandon();
}

int NodeLinkScope::Open(int verifyRetries)
{
    const int result = OpenNodeLink(m_node, verifyRetries);
    m_open = result == 0;
    return result;
}

int NodeLinkScope::Close()
{
    if (!m_open)
        return 0;
    // Cleared before closing, so the destructor does not close again, even when this close fails.
    m_open = false;
    return CloseNodeLink(m_node, m_how);
}

void NodeLinkScope::Abandon()
{
    if (!m_open)
        return;
    m_open = false;
    CloseNodeLink(m_node, LinkClose::Each);
}

#pragma once
// Low-duty-cycle and synchronized sampling starts: the node's start packet, and the sampled-data view and the base
// station made ready to take the node's data (monitor mode and the low-duty-cycle listener, once per base station).
struct SSampleSweep;
class CBasestation;
class CNode;

namespace pellum
{
// 0, or -1 when the view refused the node, the link failed or the node did not take the start.
int StartNodeSampling(CNode* node, bool sync);
int StartGroupMemberSampling(CNode* node, bool sync);
void FinishGroupStart(CBasestation* base);
int ForwardSweepToView(SSampleSweep* sweep);
int RemoveLowDutyCycleListener(CNode* node);
} // namespace pellum

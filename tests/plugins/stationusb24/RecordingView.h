#pragma once
// A sampled-data view for tests: keeps a copy of every sweep it is handed and of the base stations attached.
#include <mutex>
#include <stdexcept>
#include <vector>

#include "model/CPXFormViewList.h"
#include "model/SSampleSweep.h"

namespace halvane::test
{
class RecordingView : public CPXFormView
{
  public:
    RecordingView() : CPXFormView(FORM_VIEW_SAMPLED_DATA) {}
    int OnNodeEvent(int code, void* data) override
    {
        std::lock_guard lock(m_lock);
        if (code == VIEW_EVENT_SWEEP)
        {
            m_sweeps.push_back(*static_cast<SSampleSweep*>(data));
            if (throwOnSweep && throwNonStandard)
                throw 7;
            if (throwOnSweep)
                throw std::runtime_error("view refused the sweep");
            return 0;
        }
        if (code == VIEW_EVENT_ATTACH_BASESTATION)
        {
            m_attached.push_back(static_cast<CBasestation*>(data));
            return 0;
        }
        return -1;
    }
    std::vector<SSampleSweep> sweeps() const
    {
        std::lock_guard lock(m_lock);
        return m_sweeps;
    }
    std::vector<CBasestation*> attached() const
    {
        std::lock_guard lock(m_lock);
        return m_attached;
    }
    bool throwOnSweep = false;
    bool throwNonStandard = false; // what is thrown is no std::exception

  private:
    mutable std::mutex m_lock;
    std::vector<SSampleSweep> m_sweeps;
    std::vector<CBasestation*> m_attached;
};
} // namespace halvane::test

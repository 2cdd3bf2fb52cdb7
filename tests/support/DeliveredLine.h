#pragma once
// The serial plug-in's table with a Write that returns once the simulated base station has taken the bytes off
// the line. On a real line written bytes reach the base station at once; on a pseudo-terminal they wait in the
// kernel until the simulator's thread reads them. On a loaded machine that thread can be late by more than a read
// time-out: the program's time-out then ran while the base station had not yet heard the request, its retry went
// out behind it, and the late base station answered both, one answer too many for the commands that followed.
// The real plug-in still does every open, read, write and purge.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Simulator.h"
#include "model/CComm.h"
#include "model/CommPluginOps.h"
#include "plugin/PluginInterface.h"

namespace halvane::test
{
class DeliveredLine
{
  public:
    // The simulator that serves a COM number, or null.
    using Lookup = std::function<sim::Simulator*(int comNumber)>;

    // Every port opened from now on through the registry's serial plug-in. Install it before any device binds.
    DeliveredLine(PluginRegistry& registry, Lookup lookup)
    {
        _VEXAInterface* category = registry.FindCategory("Communications");
        if (!category || !category->plugins.count("Serial"))
        {
            ADD_FAILURE() << "the serial plug-in is not loaded";
            return;
        }
        auto found = category->plugins.find("Serial");
        if (!claim(static_cast<const SCommPluginOps*>(found->second->functions)))
            return;
        m_registry = &registry;
        m_savedDescriptor = found->second;
        state().descriptor = *found->second;
        state().descriptor.functions = &state().ops;
        found->second = &state().descriptor;
        std::lock_guard lock(state().mutex);
        state().lookup = std::move(lookup);
    }

    // One port bound to its simulator, open or not yet. On a port already delivered, only counts.
    DeliveredLine(CComm& comm, sim::Simulator& simulator)
    {
        m_start = counts();
        if (comm.m_pluginOps == &state().ops)
            return;
        if (!claim(comm.m_pluginOps))
            return;
        m_comm = &comm;
        m_savedOps = comm.m_pluginOps;
        comm.m_pluginOps = &state().ops;
        std::lock_guard lock(state().mutex);
        state().only = &simulator;
    }

    ~DeliveredLine()
    {
        if (!m_owner)
            return;
        if (m_comm && m_comm->m_pluginOps == &state().ops)
            m_comm->m_pluginOps = m_savedOps;
        if (m_registry)
            if (_VEXAInterface* category = m_registry->FindCategory("Communications"))
                if (auto found = category->plugins.find("Serial"); found != category->plugins.end())
                    found->second = m_savedDescriptor;
        std::lock_guard lock(state().mutex);
        state().lookup = nullptr;
        state().only = nullptr;
        state().ports.clear();
        state().active = false;
    }

    DeliveredLine(const DeliveredLine&) = delete;
    DeliveredLine& operator=(const DeliveredLine&) = delete;

    // Since this object was made: the writes that reached a simulator, and those it did not read in time.
    std::uint64_t writes() const { return counts().writes - m_start.writes; }
    std::uint64_t undelivered() const { return counts().undelivered - m_start.undelivered; }
    std::uint64_t reads() const { return counts().reads - m_start.reads; } // calls of the plug-in's Read

  private:
    struct Counts
    {
        std::uint64_t writes = 0;
        std::uint64_t undelivered = 0;
        std::uint64_t reads = 0;
    };
    // The plug-in calls carry no context, so the line is one per process, as the tests run one fixture at a time.
    struct State
    {
        std::mutex mutex;
        bool active = false;
        const SCommPluginOps* real = nullptr;
        SCommPluginOps ops{};
        PXChPlugin descriptor{};
        Lookup lookup;
        sim::Simulator* only = nullptr;
        std::map<CommPortHandle*, sim::Simulator*> ports;
        Counts counts;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static Counts counts()
    {
        std::lock_guard lock(state().mutex);
        return state().counts;
    }

    bool claim(const SCommPluginOps* real)
    {
        std::lock_guard lock(state().mutex);
        if (state().active || !real)
        {
            ADD_FAILURE() << (real ? "a delivered line is already in place" : "no transport to deliver through");
            return false;
        }
        state().active = true;
        state().real = real;
        state().ops = *real;
        state().ops.OpenPort = &openPort;
        state().ops.Write = &write;
        state().ops.Read = &read;
        state().ops.ClosePort = &closePort;
        state().counts = {};
        m_start = {};
        m_owner = true;
        return true;
    }

    static sim::Simulator* simulatorOf(CommPortHandle* handle)
    {
        std::lock_guard lock(state().mutex);
        if (state().only)
            return state().only;
        auto it = state().ports.find(handle);
        return it == state().ports.end() ? nullptr : it->second;
    }

    static int openPort(const char* name, CommPortHandle** handle, int baud, void* settings)
    {
        const int r = state().real->OpenPort(name, handle, baud, settings);
        if (r == 0 && handle && *handle && name)
        {
            const char* com = std::strstr(name, "COM");
            std::lock_guard lock(state().mutex);
            if (com && state().lookup)
                if (sim::Simulator* simulator = state().lookup(std::atoi(com + 3)))
                    state().ports[*handle] = simulator;
        }
        return r;
    }

    static int closePort(CommPortHandle* handle)
    {
        {
            std::lock_guard lock(state().mutex);
            state().ports.erase(handle);
        }
        return state().real->ClosePort(handle);
    }

    static int read(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received)
    {
        {
            std::lock_guard lock(state().mutex);
            ++state().counts.reads;
        }
        return state().real->Read(handle, buffer, count, received);
    }

    static int write(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written)
    {
        sim::Simulator* simulator = simulatorOf(handle);
        const std::uint64_t before = simulator ? simulator->counters().bytesIn : 0;
        const int r = state().real->Write(handle, buffer, count, written);
        if (r != 0 || !simulator || !written || *written == 0 || !simulator->running())
            return r;
        const std::uint64_t expected = before + *written;
        const bool delivered = simulator->waitUntil([&] { return simulator->counters().bytesIn >= expected; },
                                                    std::chrono::milliseconds(5000));
        std::lock_guard lock(state().mutex);
        ++state().counts.writes;
        if (!delivered)
            ++state().counts.undelivered;
        return r;
    }

    bool m_owner = false;
    Counts m_start;
    CComm* m_comm = nullptr;
    const SCommPluginOps* m_savedOps = nullptr;
    PluginRegistry* m_registry = nullptr;
    PXChPlugin* m_savedDescriptor = nullptr;
};
} // namespace halvane::test

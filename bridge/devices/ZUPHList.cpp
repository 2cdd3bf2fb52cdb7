/*
 * Keeps the aggregator records in a map under one lock and mirrors the user-defined ones to a
 * file. Changes follow one pattern: alter the map under the lock, release it, tell the listeners,
 * then save. The release matters because the lock is not recursive, and both the listeners and
 * Save may come back to the list. Discovered records live in the same map but are filtered out
 * when saving.
 */
#include "devices/ZUPHList.h"

#include "util/AtomicFile.h"

#include <iostream>

ZUPHList::ZUPHList(std::string devicesPath) : m_file(std::move(devicesPath))
{
    for (const auto& temp : halvane::removeStaleTemporaries(m_file.Path()))
        std::cerr << "Brellin: removed " << temp.string() << ", left by a save that was cut short\n";
    Records loaded;
    if (std::string why = m_file.LoadReporting(loaded); !why.empty())
    {
        // The first change writes the list: what the file held is kept aside.
        std::cerr << "Brellin: " << why << "; " << halvane::keepAsideAndTell(m_file.Path()) << "\n";
    }
    for (const auto& r : loaded)
    {
        // A later duplicate replaces the earlier one, without writing the file.
        std::lock_guard lock(m_lock);
        m_records[r->DeviceKey()] = r;
    }
}

// Returns Added for a free key. On a taken key a discovered record gives way (Kept, with
// `existing` left untouched), while a user-defined one takes the place of the present record,
// which is handed back in `existing`. Listeners for additions are left to Add.
int ZUPHList::Insert(const std::shared_ptr<ZUPH>& record, std::shared_ptr<ZUPH>& existing)
{
    std::string key = record->DeviceKey();
    {
        std::lock_guard lock(m_lock);
        if (m_records.emplace(key, record).second)
            return Added;
    }
    auto present = Find(key);
    if (std::dynamic_pointer_cast<ZUPHUPnP>(record))
        return Kept;
    existing = present;
    // Remove takes the lock itself and tells the removal listeners, so it must run with the lock
    // free.
    if (present)
        Remove(present);
    std::lock_guard lock(m_lock);
    m_records[key] = record;
    return Replaced;
}

int ZUPHList::Add(const std::shared_ptr<ZUPH>& record, std::shared_ptr<ZUPH>& existing)
{
    int result = Insert(record, existing);
    if (result == Added || result == Replaced)
    {
        for (auto& l : m_added)
            l(record);
    }
    Save();
    return result;
}

ZUPHList::Records ZUPHList::AddAll(const Records& records)
{
    // Within one batch the first record with a key wins, unlike loading, where the last one does.
    Records added;
    {
        std::lock_guard lock(m_lock);
        for (const auto& r : records)
            if (m_records.emplace(r->DeviceKey(), r).second)
                added.push_back(r);
    }
    for (const auto& r : added)
        for (auto& l : m_added)
            l(r);
    if (!added.empty())
        Save();
    return added;
}

void ZUPHList::Remove(const std::shared_ptr<ZUPH>& record)
{
    {
        std::lock_guard lock(m_lock);
        auto it = m_records.find(record->DeviceKey());
        // Only this record leaves: one that replaced it under the key stays.
        if (it != m_records.end() && it->second == record)
            m_records.erase(it);
    }
    for (auto& l : m_removed)
        l({record});
    Save();
}

std::shared_ptr<ZUPH> ZUPHList::Find(const std::string& key) const
{
    std::lock_guard lock(m_lock);
    auto it = m_records.find(key);
    return it == m_records.end() ? nullptr : it->second;
}

std::shared_ptr<ZUPHUPnP> ZUPHList::FindByUDN(const std::string& udn) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, r] : m_records)
    {
        auto u = std::dynamic_pointer_cast<ZUPHUPnP>(r);
        if (u && u->UDN() == udn)
            return u;
    }
    return nullptr;
}

void ZUPHList::ForEach(const Listener& f) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, r] : m_records)
        f(r);
}

void ZUPHList::GetAll(Records& out) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, r] : m_records)
        out.push_back(r);
}

void ZUPHList::GetUserDefined(Records& out) const
{
    std::lock_guard lock(m_lock);
    for (const auto& [key, r] : m_records)
        if (!std::dynamic_pointer_cast<ZUPHUPnP>(r))
            out.push_back(r);
}

void ZUPHList::RemoveIdleUPnP()
{
    Records idle;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_records.begin(); it != m_records.end();)
        {
            // Status takes the record's field lock while the list lock is held. Code that holds a
            // field lock must therefore not call into the list, or the two could wait for each
            // other.
            int s = it->second->Status();
            if (std::dynamic_pointer_cast<ZUPHUPnP>(it->second) && (s == NoBasestation || s == Disconnected))
            {
                idle.push_back(it->second);
                it = m_records.erase(it);
            }
            else
                ++it;
        }
    }
    if (idle.empty())
        return;
    for (auto& l : m_removed)
        l(idle);
    Save();
}

void ZUPHList::Save()
{
    // Taken before the records are collected: a save that waited here then writes the newer state,
    // and an older snapshot cannot overwrite it. The list lock is held only while collecting, not
    // during the file write.
    std::lock_guard saving(m_saveLock);
    Records users;
    GetUserDefined(users);
    m_file.Save(users);
}
